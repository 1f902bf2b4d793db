// Inputs FFmpeg cannot read, told by their content before anything is
// written, so that such a conversion is refused with its reason in place of
// a failure in FFmpeg's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmo::conversion {

// Whether a file's first bytes are those of an animated WebP: a RIFF "WEBP"
// file whose first chunk, the extended header "VP8X", has its animation flag
// set. Still WebPs (lossy, lossless, or extended with alpha) are not.
bool is_animated_webp(std::string_view head);

// Why FFmpeg cannot read the image at `path`, or nothing. A file that cannot
// be opened, is no regular file or cannot be read gives nothing: FFmpeg then
// reports it in its own words.
std::optional<std::string> unreadable_image(const std::string& path);

}  // namespace pelmo::conversion
