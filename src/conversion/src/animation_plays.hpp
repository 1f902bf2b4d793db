// How many times an animated image plays, read from the file itself: FFmpeg
// reads animations once through and its writers of animations set their own
// count (WebP and APNG once, GIF forever), so the count is carried over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::conversion {

// The times the animation at path plays, 0 for forever: of a GIF (its
// NETSCAPE2.0 or ANIMEXTS1.0 loop count L repeats it L times after the first
// play, 0 forever; without one it plays once) or an animated PNG (acTL's
// count). None for any other file, a still PNG and a file that cannot be read.
std::optional<std::uint32_t> animation_plays(const std::string& path);

// The same from the file's bytes.
std::optional<std::uint32_t> gif_plays(std::string_view bytes);
std::optional<std::uint32_t> apng_plays(std::string_view bytes);

// The output options that make the writer of the output format (an
// extension, as the page names it) play an animation that many times, as near
// as the format allows; none for formats that hold no count.
std::vector<std::string> plays_arguments(std::string_view format, std::uint32_t plays);

}  // namespace pelmo::conversion
