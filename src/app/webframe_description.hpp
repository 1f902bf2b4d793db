// Adapts the application context into what the framework's run operation
// takes, so that the framework does not depend on the configuration library.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pelmo/config/context.hpp"
#include "webframe/app.hpp"
#include "webframe/plugins/fs_scope.hpp"

namespace pelmo::app {

// Takes the context; the description's callbacks keep it alive.
webframe::AppDescription describe_for_webframe(config::ApplicationContext context);

webframe::WindowSettings window_settings(const config::WindowConfig& window);
webframe::AssetScope asset_scope(const config::AssetProtocolScope& scope);

// The fs plug-in's scope for one call: the plug-in's global scope and the
// scopes of the entries that granted the call.
webframe::plugins::FsScope fs_scope(const config::PermissionAuthority& authority,
                                   const std::optional<std::vector<webframe::PermissionEntry>>& entries);

}  // namespace pelmo::app
