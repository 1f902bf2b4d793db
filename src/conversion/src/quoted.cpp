#include "quoted.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "utf8.hpp"

namespace pelmo::conversion {

namespace {

// Grapheme extenders are escaped so that a combining mark is shown and does not merge with the
// character before it. Spaces other than U+0020, such as U+00A0, are escaped too.
bool needs_escape(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != U' ';
    default:
      return false;
  }
}

}  // namespace

std::string quoted_form(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  std::size_t pos = 0;
  char buf[16];
  while (pos < path.size()) {
    char32_t cp;
    const std::size_t len = utf8::decode(path, pos, cp);
    // A result of 0 means no valid sequence starts at pos. Only that one byte is escaped, for
    // example 0xFF as \xFF, and decoding resumes at the next byte.
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(path[pos]));
      out += buf;
      ++pos;
      continue;
    }
    switch (cp) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp >= 0x20 && cp < 0x7F) {
          out += static_cast<char>(cp);
        } else if (needs_escape(cp)) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(path.substr(pos, len));
        }
    }
    pos += len;
  }
  out += '"';
  return out;
}

}  // namespace pelmo::conversion
