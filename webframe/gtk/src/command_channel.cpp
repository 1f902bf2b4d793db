// The command channel: the page posts each call as JSON text with an id; the
// router answers it, and the answer goes back by that id as a script run in
// the page. No script-engine value outlives the message handler: WebKit lets
// its shared script context go when it is unused, and an answer built in a
// released context tore the engine down under WebKit.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "main_thread.hpp"
#include "running_app.hpp"
#include "webframe/fatal.hpp"
#include "webframe/init_script.hpp"
#include "webframe/result.hpp"
#include "webframe/scheme.hpp"

namespace webframe::gtk {

namespace {

// Deeper arguments than any command takes; a deeper message is refused before
// any step walks it.
constexpr int kMaxMessageDepth = 512;

// Main thread only. An answer for a page that is gone (reloaded, or the
// window closed) or arriving after shutdown began goes nowhere.
void deliver(RunningApp* app, std::uint64_t page, const std::string& script) {
  if (!app->answers_open || !app->view || app->page != page) return;
  // No callback: nothing of the script's result comes back to this process.
  webkit_web_view_evaluate_javascript(app->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// One call waiting for its answer: only its id and the page it came from.
// Answers the call itself should every copy of the answer channel be dropped
// unanswered.
class PendingReply {
 public:
  PendingReply(RunningApp* app, std::string id, std::uint64_t page, std::string command)
      : app_(app), id_(std::move(id)), page_(page), command_(std::move(command)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!sent_.exchange(true)) post(false, "Command " + command_ + " ended without an answer");
  }

  void send(bool ok, const Json& value) {
    if (!sent_.exchange(true)) post(ok, value);
  }

 private:
  // The script is made on the answering thread. Made on the loop's thread (a
  // chooser's response, a refused call) the answer goes out at once; from a
  // worker it waits for that thread.
  void post(bool ok, const Json& value) {
    run_on_main([app = app_, page = page_, script = answer_script(id_, ok, value)] { deliver(app, page, script); });
  }

  RunningApp* app_;  // lives for the rest of the process
  std::string id_;
  std::uint64_t page_;
  std::string command_;
  std::atomic<bool> sent_{false};
};

// The parser's reason, without its exception's name and without the text it
// last read (the page's own, of any length).
std::string parse_failure(const Json::parse_error& e) {
  std::string_view reason = e.what();
  if (const auto name_end = reason.find("] "); reason.starts_with("[json.exception") && name_end != reason.npos) {
    reason.remove_prefix(name_end + 2);
  }
  return std::string(reason.substr(0, reason.find("; last read:")));
}

// The JSON of the page's message, or why it is refused: it is not JSON, or
// it nests deeper than any call may.
Result<Json> parse_message(std::string_view text) {
  bool too_deep = false;
  Json message;
  std::string not_json;
  try {
    message = Json::parse(text, [&too_deep](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxMessageDepth) too_deep = true;
      return !too_deep;
    });
  } catch (const Json::parse_error& e) {
    not_json = parse_failure(e);
  }
  if (too_deep) {
    return Error{"invalid command call: the message nests deeper than " + std::to_string(kMaxMessageDepth) + " levels"};
  }
  if (!not_json.empty()) return Error{"invalid command call: the message is not JSON: " + not_json};
  return message;
}

std::string string_member(const Json& message, const char* name) {
  if (message.is_object()) {
    if (auto it = message.find(name); it != message.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* app = static_cast<RunningApp*>(data);
  try {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;  // not the page-side API's: no id to answer
    std::string text;
    if (const Owned<char> chars(jsc_value_to_string(value)); chars) text = chars.get();
    // Nothing of the script engine is kept past this point.
    const auto line_break = text.find('\n');
    if (line_break == std::string::npos || line_break == 0) return;
    const std::string id = text.substr(0, line_break);
    auto message = parse_message(std::string_view(text).substr(line_break + 1));
    const std::string command = message ? string_member(*message, "command") : std::string();
    auto pending = std::make_shared<PendingReply>(app, id, app->page, command);
    AnswerChannel answer([pending](bool ok, const Json& v) { pending->send(ok, v); });
    if (!message) {
      answer.reject(message.error().text);
      return;
    }
    // The message carries no frame; the page script is injected into the top
    // frame only, and no frame may show another origin (view_policy.cpp), so
    // the top document's address tells whether the app's page is calling.
    const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
    CallOrigin origin{app->window_label, app->window_label, uri && is_app_address(uri)};
    try {
      app->router->route(std::move(*message), origin, answer);
    } catch (const FatalError&) {
      throw;
    } catch (const std::exception& e) {
      answer.reject(std::string(e.what()));
    }
  } catch (...) {
    stop_with(app, std::current_exception());
  }
}

// A new document in the view: the calls of the one before it are answered
// into nothing.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<RunningApp*>(data)->page;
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
  g_signal_connect(content.get(), ("script-message-received::" + handler_name).c_str(), G_CALLBACK(on_message),
                   app);
  if (!webkit_user_content_manager_register_script_message_handler(content.get(), handler_name.c_str())) {
    return nullptr;
  }
  return content;
}

void follow_pages(RunningApp* app) { g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app); }

}  // namespace webframe::gtk
