// The page comes back when its web process dies (the kernel's out-of-memory
// killer, a crash in WebKit): without a reload the window keeps its last
// frame for ever and nothing in it answers.
#include <chrono>
#include <cstdio>
#include <string>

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
  // One write, so the line reaches standard error whole.
  std::string line = "webframe: the web process of the window '" + app->window_label + "' " + reason_text(reason);
  bool reload = false;
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    reload = watch->guard.allow(ReloadGuard::Clock::now());
    line += reload ? "; loading the page again"
                   : "; it died again within a minute of each of " + std::to_string(kReloadsInARow) +
                         " reloads, so the page is not loaded again";
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  if (reload) webkit_web_view_reload(view);
}

}  // namespace

void reload_after_process_death(RunningApp* app) {
  auto* watch = new Watch{app};  // lives with the app, for the rest of the process
  g_signal_connect(app->view, "web-process-terminated", G_CALLBACK(on_terminated), watch);
}

}  // namespace webframe::gtk
