#include "main_thread.hpp"

#include <glib.h>

#include <utility>

namespace webframe::gtk {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

// Whether the caller is the loop's thread, inside a dispatch of the loop.
bool inside_main_loop() { return g_main_depth() > 0 && g_main_context_is_owner(g_main_context_default()); }

}  // namespace

void run_on_main(std::function<void()> task) {
  if (inside_main_loop()) {
    task();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source owns the task; it is freed with the source, run or not.
  g_source_set_callback(source, run_task, new Task(std::move(task)),
                        [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace webframe::gtk
