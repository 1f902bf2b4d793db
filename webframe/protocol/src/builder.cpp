/*
 * Checks plug-in names as the builder takes them, and works out the web view's data directory from
 * the environment; a new Builder holds a command handler that takes no call, so every application
 * command is reported as not found until invoke_handler replaces it.
 */
#include <cstdlib>
#include <utility>

#include "webframe/builder.hpp"
#include "webframe/description.hpp"
#include "webframe/fatal.hpp"

namespace webframe {

Result<void> check_plugin_name(std::string_view name) {
  if (name.empty()) return Error{"plugin names cannot be empty"};
  if (name == "core" || name == "webframe") return Error{"plugin name `" + std::string(name) + "` is reserved"};
  if (name.starts_with("webframe-plugin-")) {
    return Error{"plugin names cannot start with `webframe-plugin-` (got `" + std::string(name) + "`)"};
  }
  // The router splits "plugin:<name>|<command>" at the first `|` after "plugin:", so a name
  // holding `|` could never be reached as itself.
  if (name.find_first_of("|:") != std::string_view::npos) {
    return Error{"plugin name `" + std::string(name) + "` cannot contain `|` or `:`"};
  }
  return {};
}

Builder::Builder() : handler_([](const CallRecord&) { return false; }) {}

Builder& Builder::plugin(Plugin plugin) {
  if (auto checked = check_plugin_name(plugin.name); !checked) fail(checked.error().text);
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::string data_directory(std::string_view identifier) {
  std::string base;
  // A relative or empty XDG_DATA_HOME is ignored, and the HOME fallback is used instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : "/") + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The trailing slashes were stripped above, so XDG_DATA_HOME="/data//" and identifier "app" give
  // "/data/app".
  return base + "/" + std::string(identifier);
}

}  // namespace webframe
