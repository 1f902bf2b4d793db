#include "webframe_description.hpp"

#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include "webframe/app_handle.hpp"
#include "webframe/glob.hpp"

namespace pelmo::app {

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
    auto dir = webframe::AppHandle{}.resource_dir();
    if (!dir.ok()) return std::nullopt;
    return dir.path();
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

void collect(const std::vector<config::ScopeValue>& values, std::vector<std::string>& patterns) {
  for (const auto& v : values) {
    if (v.kind() == config::ScopeValue::Kind::Text) {
      patterns.push_back(v.as_text());
    } else if (v.kind() == config::ScopeValue::Kind::Map) {
      for (const auto& [key, value] : v.as_map()) {
        if (key == "path" && value.kind() == config::ScopeValue::Kind::Text) patterns.push_back(value.as_text());
      }
    }
  }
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

bool fs_scope_admits(const config::PermissionAuthority& authority, std::string_view identifier,
                     const std::optional<std::vector<webframe::PermissionEntry>>& entries, std::string_view path) {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  if (const auto* global = authority.global_scope("fs")) {
    collect(global->allow, allow);
    collect(global->deny, deny);
  }
  if (entries) {
    for (const auto& entry : *entries) {
      if (!entry.scope_id) continue;
      const auto& scopes = authority.tables().command_scopes;
      auto it = scopes.find(*entry.scope_id);
      if (it == scopes.end()) continue;
      collect(it->second.allow, allow);
      collect(it->second.deny, deny);
    }
  }
  auto any = [&](const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) {
      auto expanded = expand_path_variable(p, identifier);
      if (expanded && webframe::glob_matches(*expanded, path)) return true;
    }
    return false;
  };
  return any(allow) && !any(deny);
}

webframe::WindowSettings window_settings(const config::WindowConfig& w) {
  webframe::WindowSettings s;
  s.label = w.label;
  s.url = w.url.value;
  s.title = w.title;
  s.width = w.width;
  s.height = w.height;
  s.center = w.center;
  s.resizable = w.resizable;
  s.maximizable = w.maximizable;
  s.minimizable = w.minimizable;
  s.closable = w.closable;
  s.decorations = w.decorations;
  s.visible = w.visible;
  s.focus = w.focus;
  s.fullscreen = w.fullscreen;
  s.maximized = w.maximized;
  s.always_on_top = w.always_on_top;
  s.skip_taskbar = w.skip_taskbar;
  s.javascript_disabled = w.javascript_disabled;
  s.drag_drop_enabled = w.drag_drop_enabled;
  s.incognito = w.incognito;
  s.devtools = w.devtools;
  return s;
}

webframe::AssetScope asset_scope(const config::AssetProtocolScope& scope) {
  webframe::AssetScope out;
  if (const auto* list = std::get_if<std::vector<std::string_view>>(&scope)) {
    for (auto p : *list) out.allow.emplace_back(p);
  } else {
    const auto& lists = std::get<config::FsScopeLists>(scope);
    for (auto p : lists.allow) out.allow.emplace_back(p);
    for (auto p : lists.deny) out.deny.emplace_back(p);
  }
  return out;
}

webframe::AppDescription describe_for_webframe(config::ApplicationContext context) {
  auto ctx = std::make_shared<const config::ApplicationContext>(std::move(context));
  const auto& cfg = ctx->config;
  webframe::AppDescription d;
  d.name = std::string(cfg.product_name);
  d.version = std::string(cfg.version);
  d.identifier = std::string(cfg.identifier);
  for (const auto& w : cfg.windows) {
    if (w.create) d.windows.push_back(window_settings(w));
  }
  d.embedded_file = [ctx](std::string_view key) -> std::optional<webframe::Bytes> {
    if (!ctx->assets) return std::nullopt;
    return ctx->assets->get(key);
  };
  d.asset_scope = asset_scope(cfg.security.asset_protocol_scope);
  d.permission_check = [ctx](std::string_view command, std::string_view window, std::string_view webview,
                             bool local) {
    return ctx->permission_authority.check(command, window, webview, local);
  };
  d.plugin_scope = [ctx](std::string_view plugin, std::string_view path,
                         const std::optional<std::vector<webframe::PermissionEntry>>& entries) {
    if (plugin != "fs") return false;
    return fs_scope_admits(ctx->permission_authority, ctx->config.identifier, entries, path);
  };
  if (const auto& icon = ctx->default_window_icon) {
    d.icon = webframe::Icon{std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()),
                            static_cast<int>(icon->width), static_cast<int>(icon->height)};
  }
  d.pattern = std::string(config::pattern_name(cfg.security.pattern));
  return d;
}

}  // namespace pelmo::app
