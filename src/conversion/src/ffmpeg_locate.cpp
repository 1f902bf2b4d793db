#include "pelmo/conversion/ffmpeg_locate.hpp"

#include <sys/stat.h>

#include "pelmo/conversion/console.hpp"
#include "pelmo/conversion/paths.hpp"
#include "pelmo/conversion/quoted.hpp"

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

Expected<std::string> locate_ffmpeg(const webframe::AppHandle& app, bool print_resource_dir) {
  const auto dir = app.resource_dir();
  if (!dir.ok()) return Failure{"Failed to get resource dir: " + dir.error()};
  if (print_resource_dir) console_line("Resource dir: " + quoted_form(dir.path()));

  std::string path = candidate(dir.path(), false);
  if (!exists(path)) path = candidate(dir.path(), true);
  if (!exists(path)) {
    return Failure{"FFmpeg not found. Searched in:\n1. " + quoted_form(candidate(dir.path(), false)) +
                   "\n2. " + quoted_form(candidate(dir.path(), true))};
  }
  return path;
}

}  // namespace pelmo::conversion
