// The base-folder variables that lead the fs scope's path patterns ("$APPDATA/**").
#pragma once

#include <string>
#include <string_view>

#include "webframe/result.hpp"

namespace webframe::plugins {

// A path pattern with its leading variable replaced by the folder it names
// for the application `identifier`; the reason when the variable is unknown
// or names no folder here.
Result<std::string> expand_path_variable(std::string_view pattern, std::string_view identifier);

}  // namespace webframe::plugins
