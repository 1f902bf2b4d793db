// The page comes back when its web process dies (the kernel's out-of-memory
// killer, a crash in WebKit): without a reload the window keeps its last
// frame for ever and nothing in it answers.
#include <chrono>
#include <cstdio>

#include "reload_guard.hpp"
#include "running_app.hpp"

namespace webframe::gtk {

namespace {

// Three reloads in a row, each within a minute of the one before, means the
// page itself takes its process down: it is left as it is.
constexpr int kReloadsInARow = 3;
constexpr std::chrono::minutes kSettled{1};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated on request";
  }
  return "ended for an unknown reason";
}

struct Watch {
  RunningApp* app;
  ReloadGuard guard{kReloadsInARow, kSettled};
};

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  RunningApp* app = watch->app;
  // The page the pending calls came from is gone: their answers go nowhere,
  // even those that arrive before the new document commits.
  ++app->page;
  if (!app->answers_open || app->view != view) return;  // the window is closing
  std::fprintf(stderr, "webframe: the web process of the window '%s' %s", app->window_label.c_str(),
               reason_text(reason));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::fprintf(stderr, "\n");
    return;
  }
  if (!watch->guard.allow(ReloadGuard::Clock::now())) {
    std::fprintf(stderr, "; it died again within a minute of each of %d reloads, so the page is not loaded again\n",
                 kReloadsInARow);
    return;
  }
  std::fprintf(stderr, "; loading the page again\n");
  webkit_web_view_reload(view);
}

}  // namespace

void reload_after_process_death(RunningApp* app) {
  auto* watch = new Watch{app};  // lives with the app, for the rest of the process
  g_signal_connect(app->view, "web-process-terminated", G_CALLBACK(on_terminated), watch);
}

}  // namespace webframe::gtk
