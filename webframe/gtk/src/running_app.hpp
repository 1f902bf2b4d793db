// The state of the running application on the GTK side, shared by the window,
// the schemes' glue and the command channel.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webframe/app.hpp"
#include "webframe/owned.hpp"
#include "webframe/router.hpp"

namespace webframe::gtk {

// Lives for the rest of the process once the application runs.
struct RunningApp {
  AppDescription description;
  PluginHost host;
  std::unique_ptr<Router> router;
  Owned<WebKitWebContext> context;
  Owned<WebKitUserContentManager> content;
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;  // owned by the window
  std::string window_label;
  // The document the view shows, counted from the first: answers go only to
  // the one their call came from.
  std::uint64_t page = 0;
  // Cleared when the loop ends: answers from then on are dropped.
  bool answers_open = true;
  bool automation = false;
  std::exception_ptr fatal;

  const WindowSettings& window_settings() const { return description.windows.front(); }
};

// A handler raised a fatal error inside a GTK callback: stop the loop and
// raise it again on the main thread after it.
void stop_with(RunningApp* app, std::exception_ptr error);

// scheme_glue.cpp: serves the two schemes of the context from the description.
void register_schemes(WebKitWebContext* context, RunningApp* app);

// command_channel.cpp: the content manager with the page's start-up script and
// the command channel to the router; nothing when the channel cannot be made.
Owned<WebKitUserContentManager> make_content_manager(RunningApp* app, const std::string& script);
// Follows the documents the view loads, for the answers' delivery.
void follow_pages(RunningApp* app);

// web_process_watch.cpp: loads the page again when the view's web process dies.
void reload_after_process_death(RunningApp* app);

// view_policy.cpp: keeps the view on the app's page and away from other programs' drops.
void guard_view(WebKitWebView* view, bool take_drops);

// storage_flush.cpp: WebKit's network process, found while the web context
// lives; once the context is released it writes what local storage still
// holds, then exits.
class StorageWriters {
 public:
  StorageWriters() = default;
  StorageWriters(StorageWriters&& other) noexcept : fds_(std::exchange(other.fds_, {})) {}
  StorageWriters(const StorageWriters&) = delete;
  StorageWriters& operator=(const StorageWriters&) = delete;
  StorageWriters& operator=(StorageWriters&&) = delete;
  ~StorageWriters();

  // Returns once each has exited, or after `bound` with a line on standard
  // error, so that a network process that never ends cannot hold the app.
  void wait(std::chrono::milliseconds bound) const;

 private:
  friend StorageWriters find_storage_writers();
  std::vector<int> fds_;  // process descriptors
};
StorageWriters find_storage_writers();

// window.cpp
Owned<WebKitWebContext> make_context(RunningApp* app);
Owned<GdkPixbuf> icon_pixbuf(const Icon& icon);
void build_window(RunningApp* app, GdkPixbuf* icon);
void enable_automation(RunningApp* app);

}  // namespace webframe::gtk
