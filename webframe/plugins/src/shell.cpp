#include "webframe/plugins/shell.hpp"

#include <gio/gio.h>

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

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

bool handle(std::string_view command, CallRecord record, PluginHost&) {
  if (command != "open") return false;
  const Json* args = std::get_if<Json>(&record.message.payload);
  if (!args || !args->is_object() || !args->contains("path") || !(*args)["path"].is_string()) {
    record.answer.reject("invalid args for shell.open: `path` must be a string");
    return true;
  }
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
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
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
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return refused("blanks or control characters");
  }
  if (web && (url.substr(colon + 1, 2) != "//" || url.size() <= colon + 3)) return refused("a web address needs a host");
  if (!web && url.size() == colon + 1) return refused("empty address");
  return {};
}

Plugin shell() { return Plugin{"shell", kScript, handle}; }

}  // namespace webframe::plugins
