// The "fs" plug-in: file-system commands, each confined to the paths that the
// plug-in's scope admits for the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webframe/plugin.hpp"

namespace webframe::plugins {

Plugin fs();

// The lexical normal form of an absolute path ("." and ".." folded, repeated
// "/" merged); nothing for a relative or empty path.
std::optional<std::string> normalize_absolute(std::string_view path);

}  // namespace webframe::plugins
