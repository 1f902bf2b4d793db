// The permissions that each plug-in and core module declares, and the map of
// all 14 manifests. The data is compiled in: texts and command lists are views
// of constant storage, so building the map allocates little beyond the maps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <webframe/call.hpp>

#include "pelmo/config/capability.hpp"
#include "pelmo/config/ordered_map.hpp"
#include "pelmo/config/scope_value.hpp"

namespace pelmo::config {

// A list of constant texts (command names, member identifiers).
using TextList = std::span<const std::string_view>;

struct CommandLists {
  TextList allow;
  TextList deny;
};

struct Permission {
  std::string_view identifier;
  std::optional<std::string_view> description;
  CommandLists commands;
  ScopeLists scope;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;  // never 0 when present; nothing depends on it
};

struct PermissionSet {
  std::string_view identifier;
  std::string_view description;  // always present, possibly empty
  // Members in their declared order: identifiers of the same manifest, or full
  // identifiers ("core:path:default") whose prefix is another manifest's key.
  TextList permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;  // identifier "default"
  OrderedMap<std::string_view, Permission> permissions;
  OrderedMap<std::string_view, PermissionSet> permission_sets;  // without the default set
  std::optional<webframe::Json> global_scope_schema;
};

using ManifestMap = OrderedMap<std::string_view, PermissionManifest>;

// The 14 manifests: "core", the core modules, "dialog", "fs", "opener", "shell".
ManifestMap build_manifests();

}  // namespace pelmo::config
