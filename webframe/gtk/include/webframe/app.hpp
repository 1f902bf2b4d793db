// The run operation: opens the window and its web view and runs the GTK loop.
#pragma once

#include <string>

#include "webframe/builder.hpp"
#include "webframe/description.hpp"

namespace webframe {

// Opens the window, runs the event loop on the calling thread and ends the
// process with the loop's exit code. Returns only when the application
// cannot be built, with the reason.
std::string run(Builder builder, AppDescription description);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in each
// thread and each program it starts from then on; run() receives them as
// requests to end. Called at start-up before any thread exists, so that every
// later one blocks them.
void hold_end_signals();

}  // namespace webframe
