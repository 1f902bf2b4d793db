// Whether FFmpeg really wrote what a command is about to name in its success
// answer. FFmpeg exits with code 0 after several failures (a write error in
// its trailer, a full disk, nothing encoded), so its exit code alone is not
// enough.
#pragma once

#include <cstdint>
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
// failing exit code, and keeps its write and read errors for the answer's
// details. Shared with the reader, which may outlive the command.
class ErrorLineWatch {
 public:
  static std::shared_ptr<ErrorLineWatch> create() { return std::make_shared<ErrorLineWatch>(); }
  // An observer for run_ffmpeg that keeps this watch alive.
  static ErrorLineObserver observer(const std::shared_ptr<ErrorLineWatch>& watch);

  void see(std::string_view line);

  // The output as it is named in the answers (where it will be placed), and
  // the texts that name it in FFmpeg's lines. Until it is named, only
  // FFmpeg's own phrases about writing count as naming it.
  void name_output(std::string placed, std::vector<std::string> names);

  // Fine, or the failure that the first line saying writing the output
  // failed reports: a system error that writing the output met is named as
  // "could not write" the output.
  webframe::Result<void> check_writes() const;
  // Codecs that the MPEG-TS writer could only store as private data, in order.
  std::vector<std::string> private_data_codecs() const;
  // Whether a line said that writing the output found no space left on its
  // device. Text that FFmpeg quotes (a metadata value, a file name) can
  // print such a line too: the disk must agree.
  bool reported_no_space() const;
  // Whether FFmpeg said that reading or decoding the input failed.
  bool reported_input_failure() const;
  // FFmpeg's write and read errors, the first few, as printed.
  std::vector<std::string> kept_error_lines() const;

 private:
  bool names_output(std::string_view message) const;
  std::optional<std::string> first_write_failure() const;

  mutable std::mutex mutex_;
  std::string placed_;
  std::vector<std::string> names_;
  std::vector<std::string> write_failures_;  // candidates, judged once the output is named
  std::vector<std::string> kept_;
  bool input_failure_ = false;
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
// for a full disk. The disk must say so: it reports less room than `need`
// (the part of the output not written, FFmpeg's write piece at the least),
// or it refuses one piece of FFmpeg's output. Without a line saying that
// writing the output found no space, FFmpeg must have written into the
// folder; and where FFmpeg explains the failure by its input, what it wrote
// goes first, so that the room it took is not taken for a full disk.
// Only called after a failure: finding out may write to the disk.
bool failed_for_full_disk(const std::string& folder, const ErrorLineWatch& watch, std::uint64_t need);

// The size of the largest file FFmpeg wrote into `folder`: what one more
// file of a many-file output would need.
std::uint64_t largest_written(const std::string& folder);

// The reason a full disk gives: "the disk is full: could not write " with the
// output in the quoted form and the system's text for ENOSPC.
std::string full_disk_reason(const std::string& output);

// "Conversion failed: " with the reason; after exit code 0 FFmpeg's last
// lines when there are any, as the exit-code error text gives them; after any
// other end "\n\n" and the exit-code error text itself.
// `earlier` as error_details_text() takes them.
std::string check_failure_text(const std::string& reason, const FfmpegExit& exit,
                               const std::vector<std::string>& earlier);

}  // namespace pelmo::conversion
