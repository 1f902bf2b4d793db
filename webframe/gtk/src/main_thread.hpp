// Work handed to the thread that runs the GTK loop, from any thread.
#pragma once

#include <functional>

namespace webframe::gtk {

// Runs `task` on the thread that iterates the default main context (the GTK
// loop's). Called there from inside the loop (one of its callbacks), it runs
// at once, so work made on that thread never waits behind the loop's other
// sources. From any other thread, or while nothing iterates the context, it is
// queued as a source and runs later on that thread, never inline on the
// caller's: WebKit and GTK may only be touched from the loop's thread.
void run_on_main(std::function<void()> task);

}  // namespace webframe::gtk
