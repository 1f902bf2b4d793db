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

}  // namespace webframe
