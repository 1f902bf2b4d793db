// The window, its icon, the web view and its context, and the view's opening
// to WebDriver sessions.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "running_app.hpp"
#include "webframe/gtk_window.hpp"

namespace webframe::gtk {

namespace {

// Looks for any entry in /dev/dri whose name starts with "renderD", stopping at the first match;
// if the directory cannot be opened, this returns false, the same as finding no render node.
bool has_render_node() {
  DIR* dir = opendir("/dev/dri");
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Reads incognito from the first window only, so description.windows must not be empty; incognito
// gets an ephemeral manager, anything else keeps data under data_directory(identifier) and its
// cache in a folder named after the identifier inside the user cache directory.
Owned<WebKitWebsiteDataManager> make_data_manager(const AppDescription& description) {
  if (description.windows.front().incognito) return adopt(webkit_website_data_manager_new_ephemeral());
  const std::string dir = data_directory(description.identifier);
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + description.identifier;
  return adopt(webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr));
}

// The view takes the context and user content manager held by the app, so every page script and
// scheme registered there reaches it; devtools stay off when the setting is unset, media autoplay
// is always allowed, and the automation flag marks the view that on_create_web_view later hands to
// a WebDriver session.
WebKitWebView* make_view(RunningApp* app) {
  const WindowSettings& w = app->window_settings();
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), !w.javascript_disabled);
  webkit_settings_set_enable_mediasource(settings.get(), TRUE);
  // A document restored from the back/forward cache would wait for ever on
  // the answers dropped while it was away; going back loads the page afresh.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), w.devtools.value_or(false));
  // With no DRM render node to draw on, the view is told never to use hardware acceleration.
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto policies = adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context.get(),
                                      "user-content-manager", app->content.get(), "settings", settings.get(),
                                      "website-policies", policies.get(), "is-controlled-by-automation",
                                      app->automation ? TRUE : FALSE, nullptr));
}

// Sizes are cast to int for GTK; maximize and fullscreen are requested here, before the window is
// shown, and the icon is set only when one was given.
void set_up_window(GtkWindow* win, const WindowSettings& w, GdkPixbuf* icon) {
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(w.width), static_cast<int>(w.height));
  if (w.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_decorated(win, w.decorations);
  gtk_window_set_deletable(win, w.closable);
  gtk_window_set_skip_taskbar_hint(win, w.skip_taskbar);
  gtk_window_set_keep_above(win, w.always_on_top);
  if (w.maximized) gtk_window_maximize(win);
  if (w.fullscreen) gtk_window_fullscreen(win);
  if (icon) gtk_window_set_icon(win, icon);
}

// Every automation session drives the app's one existing view; no new view is ever created for it.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<RunningApp*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<RunningApp*>(data);
  auto info = adopt(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app->description.name.c_str());
  // sscanf leaves the parts it cannot read at zero: "2.5" gives 2.5.0, and a version with no
  // leading number gives 0.0.0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->description.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

Owned<WebKitWebContext> make_context(RunningApp* app) {
  auto data = make_data_manager(app->description);
  auto context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  register_schemes(context.get(), app);
  return context;
}

Owned<GdkPixbuf> icon_pixbuf(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  auto bytes = adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
}

// The destroy handlers run in the order they were connected: first the main loop is left, then the
// app's window, view and host.window are cleared, so later code can test them for null instead of
// touching destroyed widgets.
void build_window(RunningApp* app, GdkPixbuf* icon) {
  const WindowSettings& w = app->window_settings();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  set_up_window(GTK_WINDOW(window), w, icon);
  // The loop has already ended when the shutdown after a fatal error destroys the window.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // Calling gtk_main_quit with no loop running would be an error, hence the
                     // level check.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);

  app->view = make_view(app);
  guard_view(app->view, w.drag_drop_enabled);
  // window.close() from the page, and the end of a WebDriver session.
  g_signal_connect(app->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* a = static_cast<RunningApp*>(data);
                     // The window may already be gone, when the handlers below have set it to
                     // null.
                     if (a->window) gtk_widget_destroy(a->window);
                   }),
                   app);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app->view));
  app->window = window;
  app->host.window = native_window(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* a = static_cast<RunningApp*>(data);
                     a->window = nullptr;
                     a->view = nullptr;
                     a->host.window = nullptr;
                   }),
                   app);
}

// Sessions can start only after this call; each one that starts is given the app's name and
// version and is bound to the existing view.
void enable_automation(RunningApp* app) {
  webkit_web_context_set_automation_allowed(app->context.get(), TRUE);
  g_signal_connect(app->context.get(), "automation-started", G_CALLBACK(on_automation_started), app);
}

}  // namespace webframe::gtk
