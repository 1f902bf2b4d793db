// The permission data: the capability, the map of manifests, the resolved
// tables and the permission authority that checks plug-in calls against them.
#pragma once

#include "pelmo/config/capability.hpp"
#include "pelmo/config/manifest.hpp"
#include "pelmo/config/ordered_map.hpp"
#include "pelmo/config/permission_authority.hpp"
#include "pelmo/config/permission_identifier.hpp"
#include "pelmo/config/resolved_tables.hpp"
#include "pelmo/config/scope_value.hpp"
