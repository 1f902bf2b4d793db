// A small map of manifests with what the app's own data lacks: a denied
// command, a scope beside commands, a scope-only permission with entries,
// nested sets reaching one permission twice, and a set that includes itself.
#pragma once

#include <string_view>

#include <pelmo/config/permissions.hpp>

namespace fixture {

using namespace pelmo::config;

// Builds a map scope value with a single "path" entry holding the pattern.
inline ScopeValue path(std::string_view pattern) {
  ScopeValue::Map entry;
  entry.insert("path", ScopeValue::text(std::string(pattern)));
  return ScopeValue::map(std::move(entry));
}

// Only the identifier and command lists are set; everything else keeps its default.
inline Permission permission(std::string_view id, TextList allow, TextList deny) {
  Permission p;
  p.identifier = id;
  p.commands = {allow, deny};
  return p;
}

// Calls value() on the parse result, so every text given here must be a parsable identifier.
inline CapabilityPermission grant(std::string text) {
  auto parsed = PermissionIdentifier::parse(std::move(text));
  return {std::move(parsed).value(), std::nullopt};
}

inline ManifestMap manifests() {
  // The lists are static, so any view kept of them outlives this call.
  static constexpr std::string_view kOpen[] = {"open"};
  static constexpr std::string_view kClose[] = {"close"};
  static constexpr std::string_view kRead[] = {"read"};
  static constexpr std::string_view kPing[] = {"ping"};
  static constexpr std::string_view kInner[] = {"allow-open", "scope-home"};
  static constexpr std::string_view kOuter[] = {"inner", "allow-open", "deny-close"};
  static constexpr std::string_view kLoopA[] = {"loop-b"};
  static constexpr std::string_view kLoopB[] = {"loop-a"};
  static constexpr std::string_view kDemoDefault[] = {"outer"};
  static constexpr std::string_view kThingDefault[] = {"allow-ping"};
  static constexpr std::string_view kCoreDefault[] = {"core:thing:default"};

  PermissionManifest demo;
  // demo's default reaches outer, which names allow-open both directly and through inner. loop-a
  // and loop-b include each other.
  demo.default_permission = PermissionSet{"default", "", kDemoDefault};
  demo.permissions.insert("allow-open", permission("allow-open", kOpen, {}));
  demo.permissions.insert("deny-close", permission("deny-close", {}, kClose));
  Permission scoped = permission("allow-read-scoped", kRead, {});
  scoped.scope.allow = std::vector<ScopeValue>{path("$HOME")};
  demo.permissions.insert("allow-read-scoped", std::move(scoped));
  // scope-home grants no commands and only a scope with one entry. scope-none below has neither
  // commands nor a scope.
  Permission home = permission("scope-home", {}, {});
  home.scope.allow = std::vector<ScopeValue>{path("$HOME/*")};
  demo.permissions.insert("scope-home", std::move(home));
  demo.permissions.insert("scope-none", permission("scope-none", {}, {}));
  demo.permission_sets.insert("inner", PermissionSet{"inner", "", kInner});
  demo.permission_sets.insert("outer", PermissionSet{"outer", "", kOuter});
  demo.permission_sets.insert("loop-a", PermissionSet{"loop-a", "", kLoopA});
  demo.permission_sets.insert("loop-b", PermissionSet{"loop-b", "", kLoopB});

  PermissionManifest thing;
  thing.default_permission = PermissionSet{"default", "", kThingDefault};
  thing.permissions.insert("allow-ping", permission("allow-ping", kPing, {}));

  PermissionManifest core;
  // core's default names a set in the manifest keyed "core:thing", so a manifest key may itself
  // contain a colon.
  core.default_permission = PermissionSet{"default", "", kCoreDefault};

  PermissionManifest bare;  // no default set

  ManifestMap map;
  map.insert("bare", std::move(bare));
  map.insert("core", std::move(core));
  map.insert("core:thing", std::move(thing));
  map.insert("demo", std::move(demo));
  return map;
}

// The window and web view patterns default to "editor-*" and "preview", and callers may pass
// others. Four grants follow: demo's default, the scoped read, core's default (which leads on to
// core:thing's allow-ping) and the empty scope-none.
inline Capability capability(std::vector<std::string_view> windows = {"editor-*"},
                             std::vector<std::string_view> webviews = {"preview"}) {
  Capability c;
  c.identifier = "demo-capability";
  c.windows = std::move(windows);
  c.webviews = std::move(webviews);
  for (const char* text : {"demo:default", "demo:allow-read-scoped", "core:default", "demo:scope-none"}) {
    c.permissions.push_back(grant(text));
  }
  return c;
}

}  // namespace fixture
