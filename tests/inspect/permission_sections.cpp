// The permission data as JSON: maps become objects (their keys sort the same
// way), lists arrays, absent values null.
#include <pelmo/config/permissions.hpp>

#include "sections.hpp"

namespace inspect {

using webframe::Json;
using namespace pelmo::config;

namespace {

// Copies each text in order; an empty list gives an empty array, never null.
Json texts(std::span<const std::string_view> list) {
  Json out = Json::array();
  for (const std::string_view text : list) out.push_back(text);
  return out;
}

// An absent list prints as null and a present but empty one as [], so the output keeps "not given"
// apart from "given with nothing in it".
Json scope_list(const std::optional<std::vector<ScopeValue>>& list) {
  if (!list) return nullptr;
  return Json(*list);
}

Json scope_lists(const ScopeLists& lists) {
  return {{"allow", scope_list(lists.allow)}, {"deny", scope_list(lists.deny)}};
}

Json permission_set(const PermissionSet& set) {
  return {{"identifier", set.identifier},
          {"description", set.description},
          {"permissions", texts(set.permissions)}};
}

// The optional fields (description, platforms, version) print as null when absent, while commands
// always carries both an allow and a deny array, either of which may be empty.
Json permission(const Permission& p) {
  Json out = {{"identifier", p.identifier},
              {"description", p.description ? Json(*p.description) : Json(nullptr)},
              {"commands", {{"allow", texts(p.commands.allow)}, {"deny", texts(p.commands.deny)}}},
              {"scope", scope_lists(p.scope)},
              {"platforms", p.platforms ? Json(*p.platforms) : Json(nullptr)},
              {"version", p.version ? Json(*p.version) : Json(nullptr)}};
  return out;
}

// Keys are turned into std::string to index the JSON object, so both maps print as objects keyed
// by identifier. The global scope schema is already JSON and goes in as it is, or null.
Json manifest(const PermissionManifest& m) {
  Json permissions = Json::object();
  for (const auto& [id, p] : m.permissions) permissions[std::string(id)] = permission(p);
  Json sets = Json::object();
  for (const auto& [id, set] : m.permission_sets) sets[std::string(id)] = permission_set(set);
  return {{"default_permission", m.default_permission ? permission_set(*m.default_permission) : Json(nullptr)},
          {"permissions", std::move(permissions)},
          {"permission_sets", std::move(sets)},
          {"global_scope_schema", m.global_scope_schema ? *m.global_scope_schema : Json(nullptr)}};
}

// Prints each pattern's source text, not the labels it would match.
Json patterns(const LabelPatterns& list) {
  Json out = Json::array();
  for (const LabelPattern& pattern : list.list()) out.push_back(pattern.text());
  return out;
}

// Each key maps to an array with one object per resolved entry, in the table's order. Any context
// other than Local prints as "remote".
Json command_table(const CommandTable& table) {
  Json out = Json::object();
  for (const auto& [key, entries] : table) {
    Json list = Json::array();
    for (const ResolvedCommand& entry : entries) {
      list.push_back({{"scope_id", entry.scope_id ? Json(*entry.scope_id) : Json(nullptr)},
                      {"windows", patterns(entry.window_patterns)},
                      {"webviews", patterns(entry.webview_patterns)},
                      {"context", entry.context == ExecutionContext::Local ? "local" : "remote"}});
    }
    out[key] = std::move(list);
  }
  return out;
}

Json resolved_scope(const ResolvedScope& scope) {
  return {{"allow", Json(scope.allow)}, {"deny", Json(scope.deny)}};
}

Json tables(const ResolvedPermissionTables& t) {
  Json command_scopes = Json::array();  // an array: numeric keys would sort as texts
  // Each entry carries its own id beside its allow and deny lists, so a scope with id 1 prints as
  // {"allow": [...], "deny": [...], "id": 1}.
  for (const auto& [id, scope] : t.command_scopes) {
    Json entry = resolved_scope(scope);
    entry["id"] = id;
    command_scopes.push_back(std::move(entry));
  }
  Json global_scopes = Json::object();
  for (const auto& [key, scope] : t.global_scopes) global_scopes[key] = resolved_scope(scope);
  return {{"allowed_commands", command_table(t.allowed_commands)},
          {"denied_commands", command_table(t.denied_commands)},
          {"command_scopes", std::move(command_scopes)},
          {"global_scopes", std::move(global_scopes)},
          {"app_command_check", t.app_command_check}};
}

// There is no default case. NotAllowed breaks out to the return below, which also covers any value
// outside the three named ones.
const char* outcome_text(webframe::PermissionVerdict::Outcome outcome) {
  switch (outcome) {
    case webframe::PermissionVerdict::Outcome::Granted:
      return "granted";
    case webframe::PermissionVerdict::Outcome::Denied:
      return "denied";
    case webframe::PermissionVerdict::Outcome::NotAllowed:
      break;
  }
  return "not allowed";
}

}  // namespace

// Each grant's identifier prints both whole and split into separator, manifest key and name, so
// the output shows how the text was parsed. A grant without a scope prints null there.
Json capability_section() {
  const Capability c = main_capability();
  Json grants = Json::array();
  for (const CapabilityPermission& grant : c.permissions) {
    grants.push_back({{"identifier", grant.identifier.text()},
                      {"separator", grant.identifier.separator()},
                      {"manifest_key", grant.identifier.manifest_key()},
                      {"name", grant.identifier.name()},
                      {"scope", grant.scope ? scope_lists(*grant.scope) : Json(nullptr)}});
  }
  // remote is null when the capability has none; otherwise it is an object holding only its URL
  // list.
  return {{"identifier", c.identifier},
          {"description", c.description},
          {"local", c.local},
          {"remote", c.remote ? Json{{"urls", texts(c.remote->urls)}} : Json(nullptr)},
          {"windows", texts(c.windows)},
          {"webviews", texts(c.webviews)},
          {"permissions", std::move(grants)},
          {"platforms", c.platforms ? texts(*c.platforms) : Json(nullptr)}};
}

Json manifests_section() {
  Json out = Json::object();
  for (const auto& [key, m] : build_manifests()) out[std::string(key)] = manifest(m);
  return out;
}

// Resolves the tables from main_capability() and a fresh map from build_manifests() on each call.
Json resolved_tables_section() { return tables(resolve_permission_tables(main_capability(), build_manifests())); }

Json permission_check(std::string_view command, std::string_view window, std::string_view webview,
                      bool local) {
  ManifestMap manifests = build_manifests();
  ResolvedPermissionTables resolved = resolve_permission_tables(main_capability(), manifests);
  // Both are moved in only after resolve_permission_tables has read the manifests; building the
  // authority first would resolve against a moved-from map.
  const PermissionAuthority authority(std::move(manifests), std::move(resolved));
  const webframe::PermissionVerdict answer = authority.check(command, window, webview, local);
  Json entries = Json::array();
  for (const webframe::PermissionEntry& entry : answer.entries) {
    // Only the scope id of each matching entry is printed, null for entries without one.
    entries.push_back({{"scope_id", entry.scope_id ? Json(*entry.scope_id) : Json(nullptr)}});
  }
  // The inputs are echoed beside the answer, so each printed check can be read on its own.
  return {{"command", command},
          {"window", window},
          {"webview", webview},
          {"local", local},
          {"outcome", outcome_text(answer.outcome)},
          {"entries", std::move(entries)}};
}

}  // namespace inspect
