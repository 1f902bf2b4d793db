#include "webframe/fatal.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace webframe {

std::string failure_report(const std::string& thread_name, const std::string& message,
                           const std::source_location& where) {
  return "thread '" + thread_name + "' failed at " + where.file_name() + ":" +
         std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" + message +
         "\n";
}

std::string current_thread_name() {
  // The process's first thread carries the program's name in the system; it is "main" here.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name;
}

void fail(const std::string& message, std::source_location where) {
  const std::string report = failure_report(current_thread_name(), message, where);
  // A missing or broken standard error drops the report silently.
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  throw FatalError(message, where);
}

void fail_step(const std::string& step_text, const std::string& error, std::source_location where) {
  fail(step_text + ": " + error, where);
}

}  // namespace webframe
