// Whether FFmpeg really wrote what a command is about to name in its success
// answer. FFmpeg exits with code 0 after several failures (a write error in
// its trailer, a full disk, nothing encoded), so its exit code alone is not
// enough.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg_run.hpp"
#include "webframe/result.hpp"

namespace pelmo::conversion {

// Watches FFmpeg's standard-error lines for failures it reports without a
// failing exit code. Shared with the reader, which may outlive the command.
class ErrorLineWatch {
 public:
  static std::shared_ptr<ErrorLineWatch> create() { return std::make_shared<ErrorLineWatch>(); }
  // An observer for run_ffmpeg that keeps this watch alive.
  static ErrorLineObserver observer(const std::shared_ptr<ErrorLineWatch>& watch);

  void see(std::string_view line);

  // Fine, or the failure that the first line saying writing the output
  // failed reports.
  webframe::Result<void> check_writes() const;
  // Codecs that the MPEG-TS writer could only store as private data, in order.
  std::vector<std::string> private_data_codecs() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> write_failure_;
  std::vector<std::string> private_codecs_;
};

// Each check returns success, or the reason for a failure. Paths in reasons
// are in the quoted form.

// A regular, non-empty file; a WebP file whose RIFF size matches its length;
// a file of the MP4/QuickTime family (by extension) with a top-level "moov".
webframe::Result<void> check_output_file(const std::string& path);

// The playlist is a file that ends with #EXT-X-ENDLIST, and every segment it
// lists (relative to folder) is a regular, non-empty file.
webframe::Result<void> check_hls_output(const std::string& folder, const std::string& playlist);

// The first image of a numbered sequence.
webframe::Result<void> check_first_image(const std::string& path);

// True when the file system holding path has no room left for another
// block of a file (FFmpeg exits with 0 after some writes fail for it).
bool no_space_left(const std::string& path);

// "Conversion failed: " with the reason, and FFmpeg's last lines when there
// are any, as the exit-code error text gives them.
std::string check_failure_text(const std::string& reason, const FfmpegExit& exit);

}  // namespace pelmo::conversion
