// Path rules of the commands: the input's stem, path joins and output names.
// Parameterised by a path style so both rule sets are kept and tested; the
// build uses the native one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmo::conversion {

enum class PathStyle {
  Windows,  // "\" and "/" separate; drive, UNC and verbatim prefixes
  Posix,    // only "/" separates; "\" is an ordinary character of a name
};

inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;

// The separator that output paths are joined with.
char separator(PathStyle style);

// The path's last component: trailing separators are ignored and "."
// components skipped. None when the path is empty, holds only a prefix or a
// root, holds only "." components, or ends in "..".
std::optional<std::string> file_name(std::string_view path, PathStyle style);

// The last component without the text from its last dot on; a name without a
// dot, or whose only dot is its first character, is the stem whole.
std::optional<std::string> file_stem(std::string_view path, PathStyle style);

// A path join: one separator between the parts unless base is empty, already
// ends in a separator, or (Windows) is a bare drive such as "D:".
std::string join_path(std::string_view base, std::string_view name, PathStyle style);

// Text concatenation, not a join: folder, one separator, stem, suffix. The
// folder text is not normalised, so a trailing separator gives two in a row.
std::string output_path(std::string_view folder, std::string_view stem, std::string_view suffix,
                        PathStyle style);

}  // namespace pelmo::conversion
