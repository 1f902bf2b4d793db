// Adapts the application context into what the framework's run operation
// takes, so that the framework does not depend on the configuration library.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pelmo/config/context.hpp"
#include "webframe/app.hpp"

namespace pelmo::app {

// Takes the context; the description's callbacks keep it alive.
webframe::AppDescription describe_for_webframe(config::ApplicationContext context);

webframe::WindowSettings window_settings(const config::WindowConfig& window);
webframe::AssetScope asset_scope(const config::AssetProtocolScope& scope);

// Whether the fs plug-in may touch `path`: the plug-in's global scope and the
// scopes of the entries that granted the call, with their base-folder
// variables ("$APPDATA/**") expanded. Deny patterns win.
bool fs_scope_admits(const config::PermissionAuthority& authority, std::string_view identifier,
                     const std::optional<std::vector<webframe::PermissionEntry>>& entries, std::string_view path);

// A path pattern with its leading variable replaced; nothing for an unknown variable.
std::optional<std::string> expand_path_variable(std::string_view pattern, std::string_view identifier);

}  // namespace pelmo::app
