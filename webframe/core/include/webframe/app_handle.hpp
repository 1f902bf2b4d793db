// The older shape of the resource-directory query, kept for the fs plug-in's
// "$RESOURCE" until it calls webframe::resource_dir() itself. New code calls
// resource_dir() directly.
#pragma once

#include <string>
#include <variant>

#include "webframe/resource_dir.hpp"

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
  PathOrError resource_dir() const {
    auto dir = webframe::resource_dir();
    if (!dir) return {std::variant<std::string, std::string>(std::in_place_index<1>, dir.error().text)};
    return {std::variant<std::string, std::string>(std::in_place_index<0>, std::move(*dir))};
  }
};

}  // namespace webframe
