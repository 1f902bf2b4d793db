// The name of a permission as a capability or a permission set writes it:
// manifest key, a colon, and a permission or set of that manifest
// ("dialog:allow-open", "core:window:default").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webframe/result.hpp"

namespace pelmo::config {

// Plug-in package names that begin with this belong to the framework.
inline constexpr std::string_view kReservedPluginPrefix = "webframe-plugin-";
inline constexpr std::size_t kMaxIdentifierBytes = 116;

enum class IdentifierError {
  Empty,
  TooLong,
  InvalidByte,         // not an ASCII letter, digit, '-' or ':'
  InvalidFirstByte,    // not an ASCII letter or digit
  ExtraColon,          // a second ':' without the "core:" prefix
  HyphenBesideColon,
  TrailingSeparator,   // ends in ':' or '-'
  ReservedPrefix,
};

// The text says what is wrong; the kind names the broken rule.
struct IdentifierParseError : webframe::Error {
  IdentifierError kind;
};

class PermissionIdentifier;
using IdentifierParse = webframe::Result<PermissionIdentifier, IdentifierParseError>;

class PermissionIdentifier {
 public:
  // Takes the text; on an error nothing of it is kept.
  static IdentifierParse parse(std::string text);

  const std::string& text() const noexcept { return text_; }
  // Byte index of the last colon; 0 when there is none (the first byte is never one).
  std::uint8_t separator() const noexcept { return separator_; }
  // The text before the separator ("core:path" of "core:path:default"); empty without one.
  std::string_view manifest_key() const noexcept;
  // The permission, set or "default" after the separator; the whole text without one.
  std::string_view name() const noexcept;

 private:
  PermissionIdentifier(std::string text, std::uint8_t separator)
      : text_(std::move(text)), separator_(separator) {}

  std::string text_;
  std::uint8_t separator_ = 0;
};

}  // namespace pelmo::config
