/*
 * Decides whether the fs scope admits a path. Each allow and deny pattern first has its leading
 * "$" variable replaced by a folder: GLib supplies the user's XDG folders, and the application
 * identifier is added for the app's own folders. The expanded pattern is then glob-matched against
 * the path. variable_dir maps one variable name to a folder, expand_path_variable splices that
 * folder into the pattern, and fs_scope_admits needs an allow match and no deny match.
 */
#include "webframe/plugins/fs_scope.hpp"

#include <glib.h>

#include <optional>

#include "path_variables.hpp"
#include "webframe/glob.hpp"
#include "webframe/resource_dir.hpp"

namespace webframe::plugins {

namespace {

// An empty `name` gives `base` unchanged, with no trailing "/", so join(data, "") is just the data
// folder.
std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!name.empty()) {
    out += '/';
    out += name;
  }
  return out;
}

// A folder of the user's; nothing when the desktop names none of this kind.
std::optional<std::string> special_dir(GUserDirectory which) {
  // GLib returns null when the user's folder settings name no folder of this kind; that becomes
  // "nothing" here, and found() turns it into a refusal.
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return std::nullopt;
  return std::string(dir);
}

// Maps one variable name, matched exactly and case-sensitively, to a folder. The app's own folders
// are the XDG base folders with `id` appended: with data "/home/u/.local/share" and id "org.app",
// "$APPLOG" gives "/home/u/.local/share/org.app/logs".
Result<std::string> variable_dir(std::string_view var, std::string_view id) {
  const std::string data = g_get_user_data_dir();
  const std::string config = g_get_user_config_dir();
  const std::string cache = g_get_user_cache_dir();
  const auto found = [&](std::optional<std::string> dir) -> Result<std::string> {
    if (!dir) return Error{"the path variable `" + std::string(var) + "` names no folder here"};
    return *std::move(dir);
  };
  if (var == "$HOME") return std::string(g_get_home_dir());
  if (var == "$APPCONFIG") return join(config, id);
  if (var == "$APPDATA" || var == "$APPLOCALDATA" || var == "$APP") return join(data, id);
  if (var == "$APPCACHE") return join(cache, id);
  if (var == "$APPLOG" || var == "$LOG") return join(join(data, id), "logs");
  if (var == "$CONFIG") return config;
  if (var == "$DATA" || var == "$LOCALDATA") return data;
  if (var == "$CACHE") return cache;
  if (var == "$FONT") return join(data, "fonts");
  if (var == "$EXE") return join(g_get_home_dir(), ".local/bin");
  if (var == "$TEMP") return std::string(g_get_tmp_dir());
  if (var == "$RUNTIME") {
    // Only an absolute XDG_RUNTIME_DIR is used; an unset or relative value counts as no folder.
    if (const char* rt = g_getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') return std::string(rt);
    return found(std::nullopt);
  }
  if (var == "$RESOURCE") return resource_dir();
  if (var == "$AUDIO") return found(special_dir(G_USER_DIRECTORY_MUSIC));
  if (var == "$DESKTOP") return found(special_dir(G_USER_DIRECTORY_DESKTOP));
  if (var == "$DOCUMENT") return found(special_dir(G_USER_DIRECTORY_DOCUMENTS));
  if (var == "$DOWNLOAD") return found(special_dir(G_USER_DIRECTORY_DOWNLOAD));
  if (var == "$PICTURE") return found(special_dir(G_USER_DIRECTORY_PICTURES));
  if (var == "$PUBLIC") return found(special_dir(G_USER_DIRECTORY_PUBLIC_SHARE));
  if (var == "$TEMPLATE") return found(special_dir(G_USER_DIRECTORY_TEMPLATES));
  if (var == "$VIDEO") return found(special_dir(G_USER_DIRECTORY_VIDEOS));
  return Error{"unknown path variable `" + std::string(var) + "`"};
}

}  // namespace

Result<std::string> expand_path_variable(std::string_view pattern, std::string_view identifier) {
  // A pattern without a leading "$" is already a path pattern and is returned as it is.
  if (!pattern.starts_with('$')) return std::string(pattern);
  const auto slash = pattern.find('/');
  // With no "/", find gives npos and substr takes the whole pattern, so "$HOME" alone names the
  // home folder.
  const auto var = pattern.substr(0, slash);
  auto dir = variable_dir(var, identifier);
  if (!dir) return dir;
  if (slash != std::string_view::npos) *dir += pattern.substr(slash);
  return dir;
}

bool fs_scope_admits(const FsScope& scope, std::string_view identifier, std::string_view path) {
  // Patterns whose variable fails to expand are skipped, so they match nothing in either list.
  auto any = [&](const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) {
      auto expanded = expand_path_variable(p, identifier);
      if (expanded && glob_matches(*expanded, path)) return true;
    }
    return false;
  };
  // An empty allow list admits nothing, and a deny match overrides any allow match.
  return any(scope.allow) && !any(scope.deny);
}

}  // namespace webframe::plugins
