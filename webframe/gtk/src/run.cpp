// The run operation: builds the window and its web view from the description
// and runs the GTK loop until the window is gone.
#include <glib-unix.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "running_app.hpp"
#include "webframe/runtime.hpp"
#include "webframe/init_script.hpp"
#include "webframe/scheme.hpp"

namespace webframe {

namespace gtk {

void stop_with(RunningApp* app, std::exception_ptr error) {
  if (!app->fatal) app->fatal = std::move(error);
  // Once the loop has ended (a handler run while the shutdown drains), there is none to quit.
  if (gtk_main_level() > 0) gtk_main_quit();
}

namespace {

void show(RunningApp* app) {
  const WindowSettings& w = app->window_settings();
  std::string url = w.url;
  while (!url.empty() && url.front() == '/') url.erase(url.begin());
  webkit_web_view_load_uri(app->view, (app_origin() + "/" + url).c_str());
  if (w.visible) {
    gtk_widget_show_all(app->window);
    if (w.focus) gtk_window_present(GTK_WINDOW(app->window));
  }
}

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// A request to end (SIGTERM from the system or a task manager, SIGINT, SIGHUP
// at logout) closes the window as its close button does, so the app ends
// through the same shutdown. Once the window is gone the shutdown is under
// way or done, and another request changes nothing; the handling stays until
// the process ends, so no such signal ends it half-way through.
void end(RunningApp* app) {
  if (app->window) gtk_widget_destroy(app->window);
}

gboolean on_end_signal(gpointer data) {
  end(static_cast<RunningApp*>(data));
  return G_SOURCE_CONTINUE;
}

gboolean on_end_signals_read(gint fd, GIOCondition, gpointer data) {
  signalfd_siginfo request{};
  while (read(fd, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
  }
  end(static_cast<RunningApp*>(data));
  return G_SOURCE_CONTINUE;
}

// hold_end_signals() keeps the signals blocked in every thread the app starts,
// so they are read from a descriptor. A thread WebKit's allocator starts
// while the libraries load, before main(), does not block them: one delivered
// there meets GLib's handler instead. Empty, or why the descriptor could not
// be made.
std::string end_on_request(RunningApp* app) {
  const sigset_t set = end_signals();
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return std::string("cannot watch for SIGTERM, SIGINT and SIGHUP: ") + std::strerror(errno);
  g_unix_fd_add(fd, G_IO_IN, on_end_signals_read, app);  // the descriptor lives as long as the process
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, app);
  return {};
}

void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// In order: no answer reaches the page any more (late ones are dropped on
// this thread), no command task runs any more (each FFmpeg stopped, each
// partial output removed), then the window and the view go and the work they
// left queued runs while the context still lives (a WebDriver session's last
// reply, run after its context was released, read freed memory), then the
// context goes. Releasing the web context ends its storage session in the
// network process, which writes pending local storage to disk and then exits;
// the app waits for that exit, a few seconds at most, since a value set just
// before the window closed could otherwise be lost.
void shut_down(RunningApp* app) {
  app->answers_open = false;
  // The closed window leaves the screen now, not after the conversions stop.
  gdk_display_flush(gdk_display_get_default());
  stop_runtime();
  if (app->window) gtk_widget_destroy(app->window);
  drain_main_context();
  const StorageWriters storage = find_storage_writers();
  app->content.reset();
  app->context.reset();
  drain_main_context();
  storage.wait(std::chrono::seconds(5));
}

}  // namespace

}  // namespace gtk

// Blocked, not caught: a program started without resetting its signal mask
// keeps them blocked too, and WebKit's network and web processes are started
// so. Ctrl+C and a hang-up signal the app's whole process group, a logout
// every process of the session; the network process, which holds what the
// page stored last until it writes it to disk, would die of the signal with
// the app and lose it. Blocked, it writes and exits in the app's shutdown, or
// at once when the app is gone without one. The app's own children (FFmpeg,
// a link's program) start with an empty mask.
void hold_end_signals() {
  const sigset_t set = gtk::end_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string run(Builder builder, AppDescription description) {
  using gtk::RunningApp;
  if (description.windows.empty()) return "the configuration names no window";
  if (!gtk_init_check(nullptr, nullptr)) return "failed to initialise GTK: cannot open the display";

  auto* app = new RunningApp();  // kept until the process ends
  app->description = std::move(description);
  app->window_label = app->window_settings().label;
  app->host.scope_allows = app->description.plugin_scope;
  // WebKitWebDriver starts the app with its inspector server set; only then is
  // the app open to automation.
  app->automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  const std::string script = init_script(app->description.pattern, G_DIR_SEPARATOR_S, builder.plugins());
  app->router = std::make_unique<Router>(builder.take_plugins(), builder.take_handler(),
                                         std::move(app->description.permission_check), app->host);

  app->context = gtk::make_context(app);
  if (app->automation) gtk::enable_automation(app);
  app->content = gtk::make_content_manager(app, script);
  if (!app->content) return "failed to register the command channel";

  const auto icon = app->description.icon ? gtk::icon_pixbuf(*app->description.icon) : nullptr;
  if (icon) gtk_window_set_default_icon(icon.get());
  gtk::build_window(app, icon.get());
  if (std::string error = gtk::end_on_request(app); !error.empty()) return error;
  gtk::follow_pages(app);
  gtk::reload_after_process_death(app);
  gtk::show(app);

  gtk_main();
  // After a fatal error as after a close: no conversion is left running or
  // half-written; the error, reported when raised, then ends the process.
  gtk::shut_down(app);
  if (app->fatal) std::rethrow_exception(app->fatal);
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace webframe
