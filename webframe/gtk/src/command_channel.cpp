// The command channel: the page's calls arrive as script messages with a
// reply, go through the router, and their answers go back as the reply.
#include <atomic>
#include <memory>
#include <utility>

#include "running_app.hpp"
#include "webframe/fatal.hpp"
#include "webframe/init_script.hpp"
#include "webframe/scheme.hpp"

namespace webframe::gtk {

namespace {

// One answer on its way to the page, holding the page's reply and its script
// context. Built on any thread; delivered on the main thread, the only one
// that may touch WebKit.
struct Delivery {
  Owned<JSCContext> context;
  Owned<WebKitScriptMessageReply> reply;
  std::string text;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  auto value = adopt(jsc_value_new_string(d->context.get(), d->text.c_str()));
  webkit_script_message_reply_return_value(d->reply.get(), value.get());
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
      : reply_(webkit_script_message_reply_ref(reply)), context_(add_ref(context)), command_(std::move(command)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!sent_.exchange(true)) post(answer_text(false, "Command " + command_ + " ended without an answer"));
  }

  void send(bool ok, const Json& value) {
    if (!sent_.exchange(true)) post(answer_text(ok, value));
  }

 private:
  // Runs once (sent_ guards it); the delivery takes the references over.
  void post(std::string text) {
    g_main_context_invoke(nullptr, deliver, new Delivery{std::move(context_), std::move(reply_), std::move(text)});
  }

  Owned<WebKitScriptMessageReply> reply_;
  Owned<JSCContext> context_;
  std::string command_;
  std::atomic<bool> sent_{false};
};

Json parse_message(JSCValue* value) {
  Json message;
  if (auto json = adopt(jsc_value_to_json(value, 0))) {
    message = Json::parse(json.get(), nullptr, false);
    if (message.is_discarded()) message = nullptr;
  }
  return message;
}

std::string command_of(const Json& message) {
  if (message.is_object() && message.contains("command") && message["command"].is_string()) {
    return message["command"].get<std::string>();
  }
  return {};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<RunningApp*>(data);
  try {
    Json message = parse_message(value);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), command_of(message));
    AnswerChannel answer([pending](bool ok, const Json& v) { pending->send(ok, v); });
    // The message carries no frame; the page script is injected into the top
    // frame only, and no frame may show another origin (view_policy.cpp), so
    // the top document's address tells whether the app's page is calling.
    const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
    CallOrigin origin{app->window_label, app->window_label, uri && is_app_address(uri)};
    try {
      app->router->route(std::move(message), origin, answer);
    } catch (const FatalError&) {
      throw;
    } catch (const std::exception& e) {
      answer.reject(std::string(e.what()));
    }
  } catch (...) {
    stop_with(app, std::current_exception());
  }
  return TRUE;
}

}  // namespace

Owned<WebKitUserContentManager> make_content_manager(RunningApp* app, const std::string& script) {
  auto content = adopt(webkit_user_content_manager_new());
  // The page-side API goes into the app's own page only: its top frame, on its origin.
  const std::string app_pages = app_origin() + "/*";
  const char* const allow[] = {app_pages.c_str(), nullptr};
  auto user_script = adopt(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  const std::string handler_name(kMessageHandler);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_message), app);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), handler_name.c_str(),
                                                                              nullptr)) {
    return nullptr;
  }
  return content;
}

}  // namespace webframe::gtk
