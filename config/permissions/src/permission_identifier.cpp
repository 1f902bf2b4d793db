/*
 * Validates permission identifier text and splits it into a manifest key and a name. parse checks
 * the length and byte set, then refuses the reserved plug-in prefix, then checks where separators
 * stand, and only then builds the identifier with the index of its last colon. Each refusal is an
 * IdentifierParseError whose kind names the rule broken and whose message quotes the text with
 * troublesome bytes escaped. manifest_key and name both cut the stored text at that recorded
 * index, so a text with no colon stores 0, has an empty key, and its whole text is its name.
 */
#include "pelmo/config/permission_identifier.hpp"

#include <cstdio>

namespace pelmo::config {

namespace {

// The one prefix under which more than one colon is accepted: "core:window:allow-title" passes,
// but "fs:scope:read" is refused with ExtraColon.
constexpr std::string_view kCorePrefix = "core:";

// An ASCII-only test that does not depend on the locale, unlike std::isalnum.
bool is_letter_or_digit(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

// The text between double quotes, with bytes that would garble a report written out as \xNN.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      // Four visible bytes plus the terminator: byte 0x0a becomes \x0a, and a double quote becomes
      // \x22 so it cannot end the quoted text early.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Holds the message and the kind in the error's field order. error() below adds the quoted
// identifier in front of `what`.
IdentifierParseError refused(IdentifierError kind, std::string message) {
  return {{std::move(message)}, kind};
}

IdentifierParseError error(IdentifierError kind, std::string_view text, std::string_view what) {
  return refused(kind, "permission identifier " + in_quotes(text) + " " + std::string(what));
}

// Length and byte set: a non-empty text of ASCII letters, digits, '-' and ':'
// that begins with a letter or digit.
webframe::Result<void, IdentifierParseError> check_characters(std::string_view text) {
  // The checks run in this order, so an empty text reports Empty rather than InvalidFirstByte, and
  // front() below is only reached on non-empty text.
  if (text.empty()) return refused(IdentifierError::Empty, "permission identifier is empty");
  if (text.size() > kMaxIdentifierBytes) {
    return refused(IdentifierError::TooLong, "permission identifier is " + std::to_string(text.size()) +
                                                 " bytes long; at most " +
                                                 std::to_string(kMaxIdentifierBytes) + " are allowed");
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Reports only the first bad byte. For "fs:allow_read" the underscore is at index 8.
    if (!is_letter_or_digit(byte) && byte != '-' && byte != ':') {
      return error(IdentifierError::InvalidByte, text,
                   "holds a byte other than an ASCII letter, digit, '-' or ':' at index " +
                       std::to_string(i));
    }
  }
  // This is reached only after every byte is in the set, so InvalidFirstByte here means the text
  // begins with '-' or ':'.
  if (!is_letter_or_digit(static_cast<unsigned char>(text.front()))) {
    return error(IdentifierError::InvalidFirstByte, text, "does not begin with an ASCII letter or digit");
  }
  return {};
}

// Where ':' and '-' may stand: no '-' beside a ':', a second ':' only after
// "core:", neither at the end. The text begins with a letter or digit.
webframe::Result<void, IdentifierParseError> check_separators(std::string_view text) {
  std::size_t colons = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':') continue;
    ++colons;
    // text[i - 1] exists because check_characters has already ensured that the first byte is a
    // letter or digit, so a colon is never at index 0.
    if (text[i - 1] == '-' || (i + 1 < text.size() && text[i + 1] == '-')) {
      return error(IdentifierError::HyphenBesideColon, text, "has a '-' next to a ':'");
    }
  }
  if (colons > 1 && !text.starts_with(kCorePrefix)) {
    return error(IdentifierError::ExtraColon, text,
                 "holds more than one ':' but does not begin with \"core:\"");
  }
  // "fs:" reaches this check, but "fs-:" has already failed the hyphen rule above.
  if (text.back() == ':' || text.back() == '-') {
    return error(IdentifierError::TrailingSeparator, text,
                 std::string("ends with '") + text.back() + "'");
  }
  return {};
}

}  // namespace

// For "core:window:allow-title" the key is "core:window" and the name is "allow-title".
std::string_view PermissionIdentifier::manifest_key() const noexcept {
  return std::string_view(text_).substr(0, separator_);
}

std::string_view PermissionIdentifier::name() const noexcept {
  return separator_ == 0 ? std::string_view(text_) : std::string_view(text_).substr(separator_ + 1u);
}

// An identifier with a bad byte reports InvalidByte even if it also begins with the reserved
// prefix, because the checks run in this order.
IdentifierParse PermissionIdentifier::parse(std::string text) {
  if (auto checked = check_characters(text); !checked) return std::move(checked).error();
  if (text.starts_with(kReservedPluginPrefix)) {
    return error(IdentifierError::ReservedPrefix, text,
                 "begins with the reserved prefix " + in_quotes(kReservedPluginPrefix));
  }
  if (auto checked = check_separators(text); !checked) return std::move(checked).error();
  // rfind picks the last colon, so everything before it, including any "core:" part, becomes the
  // manifest key.
  const std::size_t last_colon = text.rfind(':');
  return PermissionIdentifier(std::move(text),
                              static_cast<std::uint8_t>(last_colon == std::string::npos ? 0 : last_colon));
}

}  // namespace pelmo::config
