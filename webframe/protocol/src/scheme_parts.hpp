// The pieces the two schemes are built of, open to their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webframe/plugin.hpp"
#include "webframe/result.hpp"

namespace webframe::detail {

// The text with each "%XX" decoded; the reason when an escape is malformed.
Result<std::string> percent_decode(std::string_view text);
bool scope_admits(const AssetScope& scope, const std::string& path);
std::string content_type_for(std::string_view path);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// Parses a "Range" header against a file size. nullopt: no usable range (serve
// the whole file); a range with first > last: unsatisfiable.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

}  // namespace webframe::detail
