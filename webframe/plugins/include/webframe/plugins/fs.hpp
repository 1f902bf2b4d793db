// The "fs" plug-in: file-system commands, each confined to the paths that the
// plug-in's scope admits for the call.
#pragma once

#include "webframe/plugin.hpp"

namespace webframe::plugins {

Plugin fs();

}  // namespace webframe::plugins
