/*
 * Provides the shell plug-in, whose single command, "open", hands a link to the user's default
 * program. The injected script catches left clicks on links that would open a new window and sends
 * them as that command. handle checks the arguments, refuses a "with" program, and passes the URL
 * through check_shell_link and then launch_default before resolving or rejecting the call.
 * launch_default looks the program up by scheme, falling back to the file handler, and starts
 * desktop programs with the signal mask cleared.
 */
#include "webframe/plugins/shell.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>

#include "shell_link.hpp"
#include "webframe/owned.hpp"

namespace webframe::plugins {

namespace {

// A click on a link that would open a new window goes to the default handler.
constexpr const char* kScript = R"JS(
var schemes = /^(https?:\/\/|mailto:|tel:)/i;
document.addEventListener('click', function (event) {
  if (event.defaultPrevented || event.button !== 0) return;
  var target = event.target;
  var link = target && target.closest ? target.closest('a[href]') : null;
  if (!link) return;
  var opensWindow = link.target === '_blank' || event.ctrlKey || event.metaKey || event.shiftKey;
  if (!opensWindow || !schemes.test(link.href)) return;
  event.preventDefault();
  invoke('plugin:shell|open', { path: link.href }).catch(function (e) { console.error(e); });
}, true);
)JS";

// Uses GLib's ASCII lowering, which leaves non-ASCII bytes and the current locale out of play.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// The app keeps SIGTERM, SIGINT and SIGHUP blocked in its threads
// (hold_end_signals), and a program GLib starts inherits that; the link's
// program, which outlives the app, starts with none blocked. Runs in the
// child between fork and exec.
void unblock_signals(gpointer) {
  // Sets the mask to empty rather than unblocking the three signals one by one, so nothing
  // inherited stays blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Opens `url` with the user's default program for it, as
// g_app_info_launch_default_for_uri() does, the program started through
// unblock_signals().
bool launch_default(const std::string& url, GError** error) {
  // A URL that has no scheme gets no scheme handler and goes straight to the file-handler lookup
  // below.
  const gtk::Owned<char> scheme(g_uri_parse_scheme(url.c_str()));
  gtk::Owned<GAppInfo> program(scheme ? g_app_info_get_default_for_uri_scheme(scheme.get()) : nullptr);
  if (!program) {
    const gtk::Owned<GFile> file(g_file_new_for_uri(url.c_str()));
    program.reset(g_file_query_default_handler(file.get(), nullptr, error));
    if (!program) return false;
  }
  // A one-element list built on the stack; it borrows the URL's buffer, which outlives the launch
  // call.
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  // Only desktop-file programs accept the child-setup hook; any other GAppInfo is launched without
  // it.
  if (G_IS_DESKTOP_APP_INFO(program.get())) {
    return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(program.get()), &uris, nullptr,
                                                     G_SPAWN_SEARCH_PATH, unblock_signals, nullptr, nullptr, nullptr,
                                                     error);
  }
  return g_app_info_launch_uris(program.get(), &uris, nullptr, error);
}

bool handle(std::string_view command, CallRecord record, PluginHost&) {
  // Returning false leaves any other command unanswered here; every path after this line answers
  // the call and returns true.
  if (command != "open") return false;
  const Json* args = std::get_if<Json>(&record.message.payload);
  if (!args || !args->is_object() || !args->contains("path") || !(*args)["path"].is_string()) {
    record.answer.reject("invalid args for shell.open: `path` must be a string");
    return true;
  }
  // An explicit null for "with" is treated the same as an absent one.
  if (args->contains("with") && !(*args)["with"].is_null()) {
    record.answer.reject("shell.open: opening with a named program is not allowed");
    return true;
  }
  const std::string url = (*args)["path"].get<std::string>();
  if (auto allowed = check_shell_link(url); !allowed) {
    record.answer.reject(allowed.error().text);
    return true;
  }
  GError* raw_error = nullptr;
  const bool launched = launch_default(url, &raw_error);
  // Takes ownership of any error GLib set, so it is freed on every path below.
  const gtk::Owned<GError> error(raw_error);
  if (!launched) {
    record.answer.reject("failed to open " + url + ": " + (error ? error->message : "unknown error"));
    return true;
  }
  record.answer.resolve(nullptr);
  return true;
}

}  // namespace

Result<void> check_shell_link(std::string_view url) {
  const auto refused = [&](const char* why) { return Error{"shell.open refuses `" + std::string(url) + "`: " + why}; };
  const auto colon = url.find(':');
  const std::string scheme = colon == std::string_view::npos ? std::string() : lower(url.substr(0, colon));
  const bool web = scheme == "http" || scheme == "https";
  if (!web && scheme != "mailto" && scheme != "tel") {
    return refused("only http, https, mailto and tel links may be opened");
  }
  // Any byte at or below space, and DEL, is refused; bytes above 0x7f pass.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return refused("blanks or control characters");
  }
  if (web && (url.substr(colon + 1, 2) != "//" || url.size() <= colon + 3)) return refused("a web address needs a host");
  // For "mailto:" the size equals colon + 1, so nothing follows the colon and it is refused.
  if (!web && url.size() == colon + 1) return refused("empty address");
  return {};
}

Plugin shell() { return Plugin{"shell", kScript, handle}; }

}  // namespace webframe::plugins
