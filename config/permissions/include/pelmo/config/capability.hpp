// A capability grants a list of permissions to windows and web views. The app
// has one, "main-capability", for its window "main".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pelmo/config/permission_identifier.hpp"
#include "pelmo/config/scope_value.hpp"

namespace pelmo::config {

// Scope lists as a permission or a capability entry carries them; an absent
// list differs from an empty one.
struct ScopeLists {
  std::optional<std::vector<ScopeValue>> allow;
  std::optional<std::vector<ScopeValue>> deny;
};

// One granted permission, with scope data of the grant's own if it has any.
struct CapabilityPermission {
  PermissionIdentifier identifier;
  std::optional<ScopeLists> scope;
};

// Origins whose pages would receive the grants as well.
struct RemoteSettings {
  std::vector<std::string_view> urls;
};

struct Capability {
  std::string_view identifier;
  std::string_view description;
  bool local = true;  // the grants apply to the app's own pages
  std::optional<RemoteSettings> remote;
  std::vector<std::string_view> windows;   // glob patterns of window labels
  std::vector<std::string_view> webviews;  // glob patterns of web-view labels
  std::vector<CapabilityPermission> permissions;  // in grant order
  std::optional<std::vector<std::string_view>> platforms;  // absent: every platform
};

// "main-capability" with its 21 grants. Every identifier passes the identifier
// test; one that did not would end the build through webframe::fail.
Capability main_capability();

}  // namespace pelmo::config
