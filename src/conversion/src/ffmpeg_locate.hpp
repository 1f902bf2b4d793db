// Finding the FFmpeg executable beside the program.
#pragma once

#include <string>
#include <string_view>

#include "webframe/result.hpp"

namespace pelmo::conversion {

// "ffmpeg-" and the target triple.
inline constexpr std::string_view kFfmpegFileName = PELMO_FFMPEG_NAME;
inline constexpr std::string_view kBinariesFolder = "binaries";

// Looks in the resource directory, then in its "binaries" subfolder; a name
// that exists there (a folder too) counts as found. With print_resource_dir
// the "Resource dir: " line is printed once the directory is known.
webframe::Result<std::string> locate_ffmpeg(bool print_resource_dir);

}  // namespace pelmo::conversion
