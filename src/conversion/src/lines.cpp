#include "pelmo/conversion/lines.hpp"

#include "utf8.hpp"

namespace pelmo::conversion {

bool is_valid_utf8(std::string_view text) { return utf8::valid(text); }

}  // namespace pelmo::conversion
