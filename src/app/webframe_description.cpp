/*
 * Converts the configuration context into the framework's AppDescription. describe_for_webframe
 * moves the context into one shared const object, which the embedded-file, permission-check and
 * plug-in-scope callbacks all capture, so it lives as long as any of them. Permission checks go
 * straight to the context's PermissionAuthority. An fs scope question builds a fresh FsScope for
 * each call from the authority's global "fs" scope plus the command scopes of the entries that
 * granted the call. Window settings and the asset scope are field-by-field copies.
 */
#include "webframe_description.hpp"

#include <memory>
#include <string>
#include <utility>

namespace pelmo::app {

namespace {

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

webframe::plugins::FsScope fs_scope(const config::PermissionAuthority& authority,
                                   const std::optional<std::vector<webframe::PermissionEntry>>& entries) {
  webframe::plugins::FsScope scope;
  if (const auto* global = authority.global_scope("fs")) {
    collect(global->allow, scope.allow);
    collect(global->deny, scope.deny);
  }
  // Global patterns come first, then each entry's scope in entry order; duplicates are kept.
  if (entries) {
    for (const auto& entry : *entries) {
      if (!entry.scope_id) continue;
      const auto& scopes = authority.tables().command_scopes;
      auto it = scopes.find(*entry.scope_id);
      // An entry with no scope id, or whose id is missing from command_scopes, adds nothing.
      if (it == scopes.end()) continue;
      collect(it->second.allow, scope.allow);
      collect(it->second.deny, scope.deny);
    }
  }
  return scope;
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
    // A window whose create flag is false is left out of the description.
    if (w.create) d.windows.push_back(window_settings(w));
  }
  d.embedded_file = [ctx](std::string_view key) -> std::optional<webframe::Bytes> {
    // Without embedded assets, every lookup yields nullopt.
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
    // Only the fs plug-in is answered; a scope question from any other plug-in gets false.
    if (plugin != "fs") return false;
    return webframe::plugins::fs_scope_admits(fs_scope(ctx->permission_authority, entries), ctx->config.identifier,
                                              path);
  };
  if (const auto& icon = ctx->default_window_icon) {
    // The icon's pixels are copied into the description, and its width and height are cast to int.
    d.icon = webframe::Icon{std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()),
                            static_cast<int>(icon->width), static_cast<int>(icon->height)};
  }
  // The security pattern is passed on by name as a string.
  d.pattern = std::string(config::pattern_name(cfg.security.pattern));
  return d;
}

}  // namespace pelmo::app
