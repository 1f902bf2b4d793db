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
  // Whether a line said that a write found no space left on its device.
  bool reported_no_space() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> write_failure_;
  bool no_space_ = false;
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

// Whether a conversion that failed, into the partial folder `folder`, failed
// for a full disk: FFmpeg said a write found no space, or it wrote into the
// folder and the file system there cannot take one more piece of its output.
// Only called after a failure: finding out may write to the disk.
bool failed_for_full_disk(const std::string& folder, const ErrorLineWatch& watch);

// The reason a full disk gives: "the disk is full: could not write " with the
// output in the quoted form and the system's text for ENOSPC.
std::string full_disk_reason(const std::string& output);

// "Conversion failed: " with the reason; after exit code 0 FFmpeg's last
// lines when there are any, as the exit-code error text gives them; after any
// other end "\n\n" and the exit-code error text itself.
std::string check_failure_text(const std::string& reason, const FfmpegExit& exit);

}  // namespace pelmo::conversion
