// The fs plug-in's scope policy: which paths its commands may touch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webframe::plugins {

// Path patterns (webframe/glob.hpp), each possibly led by a base-folder
// variable ("$APPDATA/**").
struct FsScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Whether `path` matches an allow pattern and no deny pattern, the patterns'
// variables expanded for the application `identifier`. Deny patterns win; a
// pattern with an unknown variable matches nothing.
bool fs_scope_admits(const FsScope& scope, std::string_view identifier, std::string_view path);

}  // namespace webframe::plugins
