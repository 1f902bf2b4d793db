// The GTK side of the framework: the window, the web view, its schemes and the
// command channel, and the event loop.
#include <dirent.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "file_stream.hpp"
#include "webframe/app.hpp"
#include "webframe/fatal.hpp"
#include "webframe/init_script.hpp"
#include "webframe/router.hpp"
#include "webframe/scheme.hpp"

namespace webframe {

namespace {

// Lives for the rest of the process once the application runs.
struct Runtime {
  AppDescription description;
  PluginHost host;
  std::unique_ptr<Router> router;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string window_label;
  bool automation = false;
  std::exception_ptr fatal;
  int exit_code = 0;
};

// A handler raised a fatal error inside a GTK callback: stop the loop and
// raise it again on the main thread after it.
void stop_with(Runtime* rt, std::exception_ptr error) {
  if (!rt->fatal) rt->fatal = std::move(error);
  gtk_main_quit();
}

// ---- the two schemes ----

SchemeRequest to_request(WebKitURISchemeRequest* request) {
  SchemeRequest r;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) r.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) r.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<std::vector<Header>*>(data)->push_back({name, value});
        },
        &r.headers);
  }
  return r;
}

void respond(WebKitURISchemeRequest* request, SchemeResponse response) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (auto* bytes = std::get_if<Bytes>(&response.body)) {
    length = static_cast<gint64>(bytes->size());
    auto* owned = new Bytes(std::move(*bytes));
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
  } else {
    auto& slice = std::get<FileSlice>(response.body);
    length = static_cast<gint64>(slice.length());
    const auto offset = slice.offset();
    const auto len = slice.length();
    stream = file_slice_stream_new(slice.release(), offset, len);
  }
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), response.reason.c_str());
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(out, response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : response.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
  g_object_unref(stream);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  try {
    respond(request, serve_embedded(to_request(request), rt->description.embedded_file));
  } catch (...) {
    stop_with(rt, std::current_exception());
  }
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  try {
    respond(request, serve_asset(to_request(request), rt->description.asset_scope, app_origin()));
  } catch (...) {
    stop_with(rt, std::current_exception());
  }
}

// ---- command calls ----

// One answer on its way to the page. Built on any thread; delivered on the
// main thread, the only one that may touch WebKit.
struct Delivery {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  JSCValue* value = jsc_value_new_string(d->context, d->text.c_str());
  webkit_script_message_reply_return_value(d->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(d->reply);
  g_object_unref(d->context);
  return G_SOURCE_REMOVE;
}

std::string answer_text(bool ok, const Json& value) {
  return Json::array({ok, value}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Holds the page's pending reply until the answer channel sends, and answers
// the call itself should every copy of the channel be dropped unanswered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!sent_.exchange(true)) post(answer_text(false, "Command " + command_ + " ended without an answer"));
  }

  void send(bool ok, const Json& value) {
    if (!sent_.exchange(true)) post(answer_text(ok, value));
  }

 private:
  void post(std::string text) {
    g_main_context_invoke(nullptr, deliver, new Delivery{reply_, context_, std::move(text)});
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  std::atomic<bool> sent_{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  try {
    Json message;
    if (char* json = jsc_value_to_json(value, 0)) {
      message = Json::parse(json, nullptr, false);
      g_free(json);
      if (message.is_discarded()) message = nullptr;
    }
    std::string command;
    if (message.is_object() && message.contains("command") && message["command"].is_string()) {
      command = message["command"].get<std::string>();
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), command);
    AnswerChannel answer([pending](bool ok, Json v) { pending->send(ok, v); });
    // The message carries no frame; the page script is injected into the top
    // frame only, and no frame may show another origin (on_decide_policy), so
    // the top document's address tells whether the app's page is calling.
    const char* uri = rt->view ? webkit_web_view_get_uri(rt->view) : nullptr;
    CallOrigin origin{rt->window_label, rt->window_label, uri && is_app_address(uri)};
    try {
      rt->router->route(std::move(message), origin, answer);
    } catch (const FatalError&) {
      throw;
    } catch (const std::exception& e) {
      answer.reject(std::string(e.what()));
    }
  } catch (...) {
    stop_with(rt, std::current_exception());
  }
  return TRUE;
}

// ---- navigation and drops ----

// The web view shows the app's own page and nothing else: a navigation of any
// frame to another address (a dropped file or link, a followed link, a script
// setting location) is refused, and so is every new window. Links meant for
// the system's handler are sent there by the shell plug-in's script, which
// cancels the click before any navigation starts.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && is_app_address(uri)) return FALSE;  // WebKit's own decision: load it
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The framework's own drag-and-drop handling: a drag from another program is
// answered here and never reaches the web view, whose default would load a
// dropped file or link in place of the app. The page takes no drop, so such a
// drop is refused and nothing changes. Drags within the page stay the web
// view's. These handlers run before the web view's own.
bool from_another_program(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_another_program(context)) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_another_program(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (from_another_program(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer) {
  if (from_another_program(context)) g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void guard_view(WebKitWebView* view, bool take_drops) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (!take_drops) return;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

// ---- window and web view ----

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

WebKitWebContext* make_context(Runtime* rt) {
  const WindowSettings& w = rt->description.windows.front();
  WebKitWebsiteDataManager* data = nullptr;
  if (w.incognito) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string dir = data_directory(rt->description.identifier);
    const char* cache_home = g_get_user_cache_dir();
    const std::string cache = std::string(cache_home) + "/" + rt->description.identifier;
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {kAppScheme, kAssetScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_scheme, rt, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_asset_scheme, rt, nullptr);
  return context;
}

WebKitWebView* make_view(Runtime* rt) {
  const WindowSettings& w = rt->description.windows.front();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !w.javascript_disabled);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, w.devtools.value_or(false));
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt->context, "user-content-manager",
                                            rt->content, "settings", settings, "website-policies", policies,
                                            "is-controlled-by-automation", rt->automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  return view;
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void build_window(Runtime* rt) {
  const WindowSettings& w = rt->description.windows.front();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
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
  if (rt->description.icon) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(*rt->description.icon)) {
      gtk_window_set_icon(win, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  rt->view = make_view(rt);
  guard_view(rt->view, w.drag_drop_enabled);
  // window.close() from the page, and the end of a WebDriver session.
  g_signal_connect(rt->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* r = static_cast<Runtime*>(data);
                     if (r->window) gtk_widget_destroy(r->window);
                   }),
                   rt);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(rt->view));
  rt->window = window;
  rt->host.window = win;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* r = static_cast<Runtime*>(data);
                     r->window = nullptr;
                     r->view = nullptr;
                     r->host.window = nullptr;
                   }),
                   rt);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Runtime*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, rt->description.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(rt->description.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), rt);
}

void enable_automation(Runtime* rt) {
  webkit_web_context_set_automation_allowed(rt->context, TRUE);
  g_signal_connect(rt->context, "automation-started", G_CALLBACK(on_automation_started), rt);
}

// Releasing the web context ends its storage session in the network process,
// which writes pending local storage to disk; without it a value set just
// before the window closed could be lost.
void shut_down_web_context(Runtime* rt) {
  if (rt->window) gtk_widget_destroy(rt->window);
  g_clear_object(&rt->content);
  g_clear_object(&rt->context);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

std::string Builder::run(AppDescription description) && {
  if (description.windows.empty()) return "the configuration names no window";
  if (!gtk_init_check(nullptr, nullptr)) return "failed to initialise GTK: cannot open the display";

  auto* rt = new Runtime();  // kept until the process ends
  rt->description = std::move(description);
  rt->window_label = rt->description.windows.front().label;
  rt->host.scope_allows = rt->description.plugin_scope;
  // WebKitWebDriver starts the app with its inspector server set; only then is
  // the app open to automation.
  rt->automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  const std::string script = init_script(rt->description.pattern, G_DIR_SEPARATOR_S, plugins_);
  rt->router = std::make_unique<Router>(std::move(plugins_), std::move(handler_),
                                        std::move(rt->description.permission_check), rt->host);

  rt->context = make_context(rt);
  if (rt->automation) enable_automation(rt);

  rt->content = webkit_user_content_manager_new();
  // The page-side API goes into the app's own page only: its top frame, on its origin.
  const std::string app_pages = app_origin() + "/*";
  const char* const allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(rt->content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler_name(kMessageHandler);
  g_signal_connect(rt->content, ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_message), rt);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(rt->content, handler_name.c_str(),
                                                                              nullptr)) {
    return "failed to register the command channel";
  }

  if (rt->description.icon) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(*rt->description.icon)) {
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }
  build_window(rt);
  const WindowSettings& w = rt->description.windows.front();
  std::string url = w.url;
  while (!url.empty() && url.front() == '/') url.erase(url.begin());
  webkit_web_view_load_uri(rt->view, (app_origin() + "/" + url).c_str());
  if (w.visible) {
    gtk_widget_show_all(rt->window);
    if (w.focus) gtk_window_present(GTK_WINDOW(rt->window));
  }

  gtk_main();
  if (rt->fatal) std::rethrow_exception(rt->fatal);
  shut_down_web_context(rt);
  std::fflush(stdout);
  std::exit(rt->exit_code);
}

}  // namespace webframe
