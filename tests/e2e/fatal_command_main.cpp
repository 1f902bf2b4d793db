// The app with one more command, "raise_fatal_error", that fails as a step
// that must succeed does: the end after a fatal error, driven from the page
// while conversions run.
#include <csignal>
#include <utility>

#include "dispatch.hpp"
#include "start.hpp"
#include "webframe/fatal.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    pelmo::app::start_application([](webframe::CallRecord record) {
      if (record.message.command == "raise_fatal_error") webframe::fail("a fatal error raised on request");
      return pelmo::app::dispatch_command(std::move(record));
    });
  } catch (const webframe::FatalError&) {
    return webframe::kFatalExitCode;
  }
}
