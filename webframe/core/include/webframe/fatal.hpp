// Fatal errors: an unrecoverable failure of a step that must succeed. Raising
// one writes the standard failure report (thread name, source location,
// message) to standard error, then unwinds the thread's stack as an exception.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace webframe {

class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// The report's text: "thread '<name>' failed at <file>:<line>:<column>:\n<message>\n".
std::string failure_report(const std::string& thread_name, const std::string& message,
                           const std::source_location& where);

// The calling thread's name as the system knows it ("main" for the main thread).
std::string current_thread_name();

// Writes the report for the calling thread and throws FatalError.
[[noreturn]] void fail(const std::string& message,
                       std::source_location where = std::source_location::current());

// For a failed step with an error value: "<step text>: <error>".
[[noreturn]] void fail_step(const std::string& step_text, const std::string& error,
                            std::source_location where = std::source_location::current());

// Exit code of a process ended by a fatal error.
inline constexpr int kFatalExitCode = 101;

}  // namespace webframe
