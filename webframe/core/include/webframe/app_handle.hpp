// What a command gets of the running application: the path resolver.
#pragma once

#include <string>
#include <variant>

namespace webframe {

// A resolved path, or the system's error text.
struct PathOrError {
  std::variant<std::string, std::string> value;  // index 0: path, index 1: error

  bool ok() const { return value.index() == 0; }
  const std::string& path() const { return std::get<0>(value); }
  const std::string& error() const { return std::get<1>(value); }
};

class AppHandle {
 public:
  // The folder that holds the running executable, links resolved.
  PathOrError resource_dir() const;
};

// strerror text + " (os error N)", the form every system error is shown in.
std::string os_error_text(int errnum);

}  // namespace webframe
