// Start-up: assembles the application and hands the main thread to its loop.
#pragma once

#include "webframe/call.hpp"

namespace pelmo::app {

// Registers the dialog, fs and shell plug-ins in that order, installs the
// command dispatch, builds the application context on its own thread and runs
// the application. Never returns: the loop's end ends the process, and every
// failure is a fatal error (webframe::FatalError) after its report.
[[noreturn]] void start_application();

// The same with `handler` in place of the command dispatch: a test build
// wraps the dispatch to add a command of its own.
[[noreturn]] void start_application(webframe::CommandHandler handler);

}  // namespace pelmo::app
