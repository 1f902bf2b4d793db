/*
 * Turns each message the page posts into a call answered through its AnswerChannel. route checks
 * the origin and the message's shape, then moves the arguments out of the message. Names starting
 * with "plugin:" go to route_plugin, which splits them into a plug-in name and a command, finds
 * the plug-in, asks the permission check, and gives the handler a record that carries the granting
 * entries. Every other name goes to the single command handler. A handler that returns false leads
 * to a "not found" rejection; a handler that returns true answers the call itself.
 */
#include "webframe/router.hpp"

#include <exception>
#include <utility>

#include "webframe/fatal.hpp"
#include "webframe/result.hpp"

namespace webframe {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_found(const std::string& command) { return "Command " + command + " not found"; }

// The first plug-in added under a name wins; a later one with the same name is never reached.
Plugin* find_plugin(std::vector<Plugin>& plugins, std::string_view name) {
  for (auto& p : plugins) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Whether the permission tables grant a plug-in call; the reason when they refuse it.
Result<void> check_permission(const PermissionVerdict& verdict, std::string_view plugin_name,
                              std::string_view plugin_command, const std::string& window_label) {
  // The call is named as plug-in and command, for example "dialog.open", in the refusal text.
  const std::string call = std::string(plugin_name) + "." + std::string(plugin_command);
  switch (verdict.outcome) {
    case PermissionVerdict::Outcome::Granted:
      return {};
    case PermissionVerdict::Outcome::Denied:
      return Error{call + " denied on window `" + window_label + "` by the permission tables"};
    case PermissionVerdict::Outcome::NotAllowed:
      return Error{call + " not allowed on window `" + window_label + "`: no permission grants it"};
  }
  return {};
}

}  // namespace

Router::Router(std::vector<Plugin> plugins, CommandHandler handler, PermissionCheck check, PluginHost& host)
    : plugins_(std::move(plugins)), handler_(std::move(handler)), check_(std::move(check)), host_(host) {}

void Router::route(Json message, const CallOrigin& origin, const AnswerChannel& answer) {
  // Only the app's own page may call anything: a page of any other origin gets
  // no command at all, whatever its name.
  if (!origin.local) {
    answer.reject("command call refused: the calling page is not the app's own");
    return;
  }
  if (!message.is_object()) {
    answer.reject("invalid command call: expected an object with `command` and `arguments`");
    return;
  }
  auto command_it = message.find("command");
  if (command_it == message.end() || !command_it->is_string()) {
    answer.reject("invalid command call: missing the command name");
    return;
  }
  const std::string command = command_it->get<std::string>();
  auto args_it = message.find("arguments");
  // The arguments are moved along, never copied.
  Json arguments = args_it == message.end() || args_it->is_null() ? Json::object() : std::move(*args_it);

  if (command.starts_with(kPluginPrefix)) {
    route_plugin(command, std::move(arguments), origin, answer);
    return;
  }
  // The application's own commands are not covered by the permission tables.
  CallRecord record{CallMessage{command, std::move(arguments), origin.webview_label, {}}, answer, std::nullopt};
  // With no handler installed, the call counts as not handled.
  const bool handled = handler_ ? handler_(std::move(record)) : false;
  if (!handled) answer.reject(not_found(command));
}

void Router::route_plugin(const std::string& command, Json arguments, const CallOrigin& origin,
                          const AnswerChannel& answer) {
  // For example, "plugin:dialog|open" leaves rest "dialog|open", with bar at 6, so the plug-in
  // name is "dialog" and the command is "open".
  const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // This refuses "plugin:dialog" (no bar), "plugin:|open" (empty name) and "plugin:dialog|" (empty
  // command).
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    answer.reject("invalid plug-in command `" + command + "`: expected plugin:<name>|<command>");
    return;
  }
  const std::string_view plugin_name = rest.substr(0, bar);
  const std::string_view plugin_command = rest.substr(bar + 1);
  Plugin* plugin = find_plugin(plugins_, plugin_name);
  if (!plugin || !plugin->handler) {
    answer.reject("plugin " + std::string(plugin_name) + " not found");
    return;
  }
  PermissionVerdict verdict;
  // The check is given the full command text, "plugin:dialog|open", not the split parts; with no
  // check installed, the verdict keeps its default value.
  if (check_) verdict = check_(command, origin.window_label, origin.webview_label, origin.local);
  if (auto granted = check_permission(verdict, plugin_name, plugin_command, origin.window_label); !granted) {
    answer.reject(granted.error().text);
    return;
  }
  // The granting entries travel with the record, so a plug-in can pass them to its scope check
  // (PluginScopeCheck) when it tests a path.
  CallRecord record{CallMessage{command, std::move(arguments), origin.webview_label, {}}, answer,
                    std::move(verdict.entries)};
  bool handled = false;
  try {
    handled = plugin->handler(plugin_command, std::move(record), host_);
  } catch (const FatalError&) {
    // A fatal error is rethrown unchanged, so it leaves route instead of being turned into a
    // rejection.
    throw;
  } catch (const std::exception& e) {
    answer.reject(std::string(e.what()));
    return;
  }
  if (!handled) answer.reject(not_found(command));
}

}  // namespace webframe
