#include "lines.hpp"

#include <cstdint>

#include <unicode/utf8.h>

#include "utf8.hpp"

namespace pelmo::conversion {

bool is_valid_utf8(std::string_view text) { return utf8::valid(text); }

void append_lossy_utf8(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t copied = 0;  // start of the valid bytes not yet appended
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t start = pos;
    UChar32 cp;
    // Steps over one character, or over the maximal ill-formed part.
    U8_NEXT(bytes, pos, size, cp);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's own macro
    if (cp < 0) {
      out.append(text.substr(copied, start - copied));
      out.append("\xEF\xBF\xBD");
      copied = pos;
    }
  }
  out.append(text.substr(copied));
}

}  // namespace pelmo::conversion
