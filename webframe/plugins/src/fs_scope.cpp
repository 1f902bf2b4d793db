#include "webframe/plugins/fs_scope.hpp"

#include <glib.h>

#include "webframe/resource_dir.hpp"
#include "webframe/glob.hpp"

namespace webframe::plugins {

namespace {

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!name.empty()) {
    out += '/';
    out += name;
  }
  return out;
}

std::optional<std::string> special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return std::nullopt;
  return std::string(dir);
}

std::optional<std::string> variable_dir(std::string_view var, std::string_view id) {
  const std::string data = g_get_user_data_dir();
  const std::string config = g_get_user_config_dir();
  const std::string cache = g_get_user_cache_dir();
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
    if (const char* rt = g_getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') return std::string(rt);
    return std::nullopt;
  }
  if (var == "$RESOURCE") {
    auto dir = resource_dir();
    if (!dir) return std::nullopt;
    return *dir;
  }
  if (var == "$AUDIO") return special_dir(G_USER_DIRECTORY_MUSIC);
  if (var == "$DESKTOP") return special_dir(G_USER_DIRECTORY_DESKTOP);
  if (var == "$DOCUMENT") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (var == "$DOWNLOAD") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (var == "$PICTURE") return special_dir(G_USER_DIRECTORY_PICTURES);
  if (var == "$PUBLIC") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (var == "$TEMPLATE") return special_dir(G_USER_DIRECTORY_TEMPLATES);
  if (var == "$VIDEO") return special_dir(G_USER_DIRECTORY_VIDEOS);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> expand_path_variable(std::string_view pattern, std::string_view identifier) {
  if (!pattern.starts_with('$')) return std::string(pattern);
  const auto slash = pattern.find('/');
  const auto var = pattern.substr(0, slash);
  auto dir = variable_dir(var, identifier);
  if (!dir) return std::nullopt;
  if (slash != std::string_view::npos) *dir += pattern.substr(slash);
  return dir;
}

bool fs_scope_admits(const FsScope& scope, std::string_view identifier, std::string_view path) {
  auto any = [&](const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) {
      auto expanded = expand_path_variable(p, identifier);
      if (expanded && glob_matches(*expanded, path)) return true;
    }
    return false;
  };
  return any(scope.allow) && !any(scope.deny);
}

}  // namespace webframe::plugins
