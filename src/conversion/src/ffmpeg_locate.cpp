/*
 * Finds the FFmpeg executable in the resource directory, then in its binaries subfolder, by asking
 * stat whether each candidate path exists. When neither exists, the error names both paths in
 * search order.
 */
#include "ffmpeg_locate.hpp"

#include <sys/stat.h>

#include "console.hpp"
#include "paths.hpp"
#include "quoted.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

namespace {

// Metadata query that follows links; any failure counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string candidate(const std::string& dir, bool in_binaries) {
  const std::string folder =
      in_binaries ? join_path(dir, kBinariesFolder, kNativePathStyle) : dir;
  return join_path(folder, kFfmpegFileName, kNativePathStyle);
}

}  // namespace

webframe::Result<std::string> locate_ffmpeg(bool print_resource_dir) {
  const auto dir = webframe::resource_dir();
  if (!dir) return webframe::Error{"Failed to get resource dir: " + dir.error().text};
  if (print_resource_dir) console_line("Resource dir: " + quoted_form(*dir));

  std::string path = candidate(*dir, false);
  // When both places hold the name, the plain resource directory wins.
  if (!exists(path)) path = candidate(*dir, true);
  if (!exists(path)) {
    // Both candidates are rebuilt here so that the message lists them in search order.
    return webframe::Error{"FFmpeg not found. Searched in:\n1. " + quoted_form(candidate(*dir, false)) +
                           "\n2. " + quoted_form(candidate(*dir, true))};
  }
  return path;
}

}  // namespace pelmo::conversion
