// The quoted form in which the commands print paths: between double quotes,
// backslashes doubled, quotes escaped, and characters that cannot be seen
// written as escapes.
#pragma once

#include <string>
#include <string_view>

namespace pelmo::conversion {

// \\ \" \' \t \r \n \0 for those characters; \u{hex} for a character that is
// not printable (control, format, separators other than the space, private
// use, unassigned) or that extends a grapheme (combining marks); \xHH for
// each byte that is not part of valid UTF-8 (a path is bytes on this system).
std::string quoted_form(std::string_view path);

}  // namespace pelmo::conversion
