// The window record's fields, listed once: the reader takes each field's key
// in its accepted spellings, and the inspection picture shows the fields
// marked for it under the same key.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pelmo/config/app_config.hpp"

namespace pelmo::config {

struct WindowField {
  // Whether the key may also be written in lower-case hyphenated form
  // ("dragDropEnabled" as "drag-drop-enabled").
  enum class Spelling { CamelOnly, CamelOrHyphenated };

  std::string_view key;  // camelCase, as a configuration text writes it
  Spelling spelling = Spelling::CamelOrHyphenated;
  std::string_view alias;  // one more accepted spelling, if any
  // Reads the value under `key` (the spelling found) into the window; throws ConfigError.
  void (*read)(WindowConfig& window, std::string_view key, const nlohmann::json& value) = nullptr;
  // The field's value in the inspection picture; null: not shown there.
  nlohmann::json (*describe)(const WindowConfig& window) = nullptr;
};

// In the order of the configuration keys.
std::span<const WindowField> window_fields();

}  // namespace pelmo::config
