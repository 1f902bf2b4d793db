// One run of the channel benchmark: "channel_bench app" answers the page's
// calls through the framework's command channel; "channel_bench bare" answers
// the same calls with the same values by a bare evaluate-script call,
// __bareAnswer([id, value]), from a plain script message handler, in a view of
// its own; "bare-two-arguments" calls __bareAnswer(id, value) instead. The
// page times its calls and reports the medians, which this program prints as
// one JSON line.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "webframe/app.hpp"

namespace {

using webframe::Json;

// The calls: small ones one after another and many at once, a 1 MB answer of
// non-ASCII text, and the paths of 5,000 files as a chooser would answer them.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>channel</title></head><body><script>
'use strict';
const invoke = window.__WEBFRAME__ ? (c) => window.__WEBFRAME__.invoke(c, {}) : window.__bareInvoke;
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
// The page's clock may step by a whole millisecond, so one sample runs as many
// calls as take at least kSampleMs: a step is then under 1 % of a sample.
const kSampleMs = 150;
async function callsPerSample(fn) {
  let calls = 0;
  const start = performance.now();
  while (performance.now() - start < kSampleMs) {
    await fn();
    calls++;
  }
  return calls;
}
// The median over `samples` samples of the time one call of `fn` takes (ms).
async function sample(samples, fn) {
  const calls = await callsPerSample(fn);
  const took = [];
  for (let s = 0; s < samples; s++) {
    const start = performance.now();
    for (let i = 0; i < calls; i++) await fn();
    took.push((performance.now() - start) / calls);
  }
  return median(took);
}
function expect(ok, what) { if (!ok) throw new Error('wrong answer: ' + what); }
(async () => {
  for (let i = 0; i < 100; i++) await invoke('small');
  expect((await invoke('small')).n === 1, 'small');
  const text = await invoke('text');
  expect(text.length > 300000 && text.includes('\u{1F600}') && text.includes('\u2028'), 'text');
  expect((await invoke('files')).length === 5000, 'files');
  const figures = {};
  figures['small calls one after another (ms a call)'] = await sample(9, () => invoke('small'));
  figures['500 small calls at once (ms)'] =
    await sample(9, () => Promise.all(Array.from({ length: 500 }, () => invoke('small'))));
  figures['1 MB of non-ASCII text (ms)'] = await sample(9, () => invoke('text'));
  figures['5,000 file paths (ms)'] = await sample(9, () => invoke('files'));
  await (window.__WEBFRAME__ ? window.__WEBFRAME__.invoke('report', figures) : window.__bareReport(figures));
})().catch((e) => (window.__WEBFRAME__ ? window.__WEBFRAME__.invoke('report', { failed: String(e) })
                                       : window.__bareReport({ failed: String(e) })));
</script></body></html>
)HTML";

// The bare page's side: each call posted as "id\ncommand", answered by id.
constexpr const char* kBareScript = R"JS(
(function () {
  const waiting = new Map();
  let last = 0;
  const handler = window.webkit.messageHandlers.bare;
  window.__bareAnswer = (id, value) => {
    if (Array.isArray(id)) [id, value] = id;
    const resolve = waiting.get(id);
    waiting.delete(id);
    resolve(value);
  };
  window.__bareInvoke = (command) => new Promise((resolve) => {
    const id = String(++last);
    waiting.set(id, resolve);
    handler.postMessage(id + '\n' + command);
  });
  window.__bareReport = (figures) => handler.postMessage('report\n' + JSON.stringify(figures));
})();
)JS";

struct Answers {
  Json small = Json{{"n", 1}};
  Json text;
  Json files = Json::array();
  std::string small_json, text_json, files_json;  // for the bare side

  Answers() {
    // Two-, three- and four-byte characters, U+2028 and U+2029, quotes and backslashes.
    const std::string piece = "Bücher — 日本語 ✓ \xF0\x9F\x98\x80 \xE2\x80\xA8 \xE2\x80\xA9 \"q\" \\ ";
    std::string t;
    while (t.size() + piece.size() <= 1000000) t += piece;
    text = t;
    for (int i = 0; i < 5000; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "/home/user/Videos/Holiday clip %04d — été.mp4", i);
      files.push_back(name);
    }
    small_json = small.dump();
    text_json = text.dump(-1, ' ', false);
    files_json = files.dump(-1, ' ', false);
  }
};

Answers& answers() {
  static Answers a;
  return a;
}

void print_figures(std::string_view mode, const Json& figures) {
  std::printf("%s\n", Json{{"mode", mode}, {"figures", figures}}.dump().c_str());
  std::fflush(stdout);
}

int run_app() {
  webframe::Builder builder;
  builder.invoke_handler([](webframe::CallRecord record) {
    const std::string& command = record.message.command;
    const Answers& a = answers();
    if (command == "small") {
      record.answer.resolve(a.small);
    } else if (command == "text") {
      record.answer.resolve(a.text);
    } else if (command == "files") {
      record.answer.resolve(a.files);
    } else if (command == "report") {
      print_figures("app", std::get<Json>(record.message.payload));
      record.answer.resolve(nullptr);
      gtk_main_quit();
    } else {
      return false;
    }
    return true;
  });
  webframe::AppDescription description;
  description.name = "channel";
  description.version = "1.0.0";
  description.identifier = "bench.channel";
  webframe::WindowSettings window;
  window.title = "channel";
  window.incognito = true;
  description.windows.push_back(window);
  description.embedded_file = [](std::string_view key) -> std::optional<webframe::Bytes> {
    if (key != "/index.html") return std::nullopt;
    return webframe::Bytes(kPage, kPage + std::strlen(kPage));
  };
  const std::string failure = webframe::run(std::move(builder), std::move(description));
  std::fprintf(stderr, "channel_bench: %s\n", failure.c_str());
  return 1;
}

// Which form of bare call answers; set once before the loop runs.
bool bare_one_argument = true;

void on_bare_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* chars = jsc_value_to_string(value);
  const std::string text = chars;
  g_free(chars);
  const auto cut = text.find('\n');
  const std::string id = text.substr(0, cut);
  const std::string command = text.substr(cut + 1);
  if (id == "report") {
    print_figures(bare_one_argument ? "bare" : "bare-two-arguments", Json::parse(command));
    gtk_main_quit();
    return;
  }
  const Answers& a = answers();
  const std::string& json = command == "text" ? a.text_json : command == "files" ? a.files_json : a.small_json;
  // One argument, [id, value], or two, (id, value): the first is the quicker
  // in this engine.
  const std::string script =
      bare_one_argument ? "__bareAnswer([\"" + id + "\"," + json + "]);" : "__bareAnswer(\"" + id + "\"," + json + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

int run_bare() {
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBareScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  // As the app's view: no GPU drawing where there is no render node.
  WebKitSettings* settings = webkit_settings_new();
  if (!g_file_test("/dev/dri/renderD128", G_FILE_TEST_EXISTS)) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_bare_message), view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  answers();
  if (argc == 2 && std::string_view(argv[1]) == "app") return run_app();
  if (argc == 2 && std::string_view(argv[1]) == "bare") return run_bare();
  if (argc == 2 && std::string_view(argv[1]) == "bare-two-arguments") {
    bare_one_argument = false;
    return run_bare();
  }
  std::fprintf(stderr, "usage: channel_bench app|bare|bare-two-arguments\n");
  return 2;
}
