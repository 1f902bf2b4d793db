// The app with a context build that fails: start-up must end with exit code
// 101 before any window exists.
#include <csignal>

#include "pelmo/config/context_test_hooks.hpp"
#include "start.hpp"
#include "webframe/fatal.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  pelmo::config::test_hooks::fail_version_parse(true);
  try {
    pelmo::app::start_application();
  } catch (const webframe::FatalError&) {
    return webframe::kFatalExitCode;
  }
}
