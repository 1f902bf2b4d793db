// Work handed to the thread that runs the GTK loop, from any thread.
#pragma once

#include <functional>

namespace webframe::gtk {

// Queues `task` as an idle source on the default main context. It runs later,
// on the thread that iterates that context (the GTK loop's), and never inline
// on the caller's thread, even while no loop is running: WebKit and GTK may
// only be touched from the loop's thread.
void post_to_main(std::function<void()> task);

}  // namespace webframe::gtk
