#include "output_checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk_room.hpp"
#include "partial_owner.hpp"
#include "quoted.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

using webframe::Error;

namespace {

// How FFmpeg reports a failed write and still exits with 0: a message that
// starts with one of these texts, or that ends with "No space left on
// device" and names the output. Anywhere else in a line such a text belongs
// to a path FFmpeg quotes.
constexpr std::array kWriteFailureStarts = {
    std::string_view("Error writing trailer"),
    std::string_view("Error closing file"),
    std::string_view("av_interleaved_write_frame(): "),
    std::string_view("Output file is empty, nothing was encoded"),
};
constexpr std::string_view kNoSpace = ": No space left on device";
constexpr std::string_view kPrivateData = ", is muxed as a private data stream";
// FFmpeg's messages about opening, writing and reading files, kept for the
// details wherever they stand among its lines.
constexpr std::array kFileErrorStarts = {
    std::string_view("Error writing trailer"),
    std::string_view("Error closing file"),
    std::string_view("av_interleaved_write_frame(): "),
    std::string_view("Failed to open file"),
    std::string_view("Could not write header"),
    std::string_view("Error muxing a packet"),
};
// How FFmpeg says that it could not read or decode its input.
constexpr std::array kInputFailureStarts = {
    std::string_view("Error while decoding stream"),
    std::string_view("Error splitting the input into NAL units"),
};
constexpr std::string_view kInvalidData = ": Invalid data found when processing input";
// Write failures listed and lines kept: the first few are the telling ones.
constexpr std::size_t kKeptFailures = 8;

// The system's texts for errors a write of the output meets.
const std::vector<std::string>& write_error_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> list;
    for (int err : {EIO, ENOSPC, EDQUOT, ENOTCONN, EPERM, EACCES, EROFS, EFBIG, ESTALE, ECONNABORTED, ENXIO}) {
      list.emplace_back(std::strerror(err));
    }
    return list;
  }();
  return texts;
}

// The system's error text a message ends with, if it is one a write meets.
std::optional<std::string> ending_error(std::string_view message) {
  for (const auto& text : write_error_texts()) {
    if (message.ends_with(": " + text)) return text;
  }
  return std::nullopt;
}

void add_once(std::vector<std::string>& list, std::string_view piece) {
  if (list.size() < kKeptFailures && std::ranges::find(list, piece) == list.end()) list.emplace_back(piece);
}

// A message without the "[name @ 0x...] " prefixes of the parts that log it.
std::string_view message_of(std::string_view piece) {
  while (piece.starts_with('[')) {
    const auto end = piece.find("] ");
    if (end == std::string_view::npos) break;
    piece.remove_prefix(end + 2);
  }
  return piece;
}

bool starts_with_any(std::string_view message, const auto& starts) {
  return std::ranges::any_of(starts, [&](auto text) { return message.starts_with(text); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string extension_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return lower(std::string_view(path).substr(dot + 1));
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::uint64_t be(const std::string& bytes, std::size_t at, int count) {
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Reads up to limit bytes from offset.
std::string read_part(std::ifstream& in, std::uint64_t offset, std::size_t limit) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

std::string read_part(const std::string& path, std::uint64_t offset, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  return read_part(in, offset, limit);
}

bool webp_complete(const std::string& path, std::uint64_t size) {
  const std::string head = read_part(path, 0, 12);
  return head.size() == 12 && head.starts_with("RIFF") && head.compare(8, 4, "WEBP") == 0 &&
         std::uint64_t{le32(head, 4)} + 8 == size;
}

// Walks the top-level boxes; true when a whole "moov" box lies in the file.
bool has_moov(const std::string& path, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    const std::string head = read_part(in, at, 16);
    if (head.size() < 8) return false;
    std::uint64_t box = be(head, 0, 4);
    if (box == 1) {
      if (head.size() < 16) return false;
      box = be(head, 8, 8);
    } else if (box == 0) {
      box = size - at;
    }
    if (box < 8 || box > size - at) return false;
    if (head.compare(4, 4, "moov") == 0) return true;
    at += box;
  }
  return false;
}

bool is_mp4_family(const std::string& extension) {
  static constexpr std::array kFamily = {"mp4", "m4v", "m4a", "m4b", "mov", "3gp", "3g2", "psp",
                                         "ismv", "isma", "f4v"};
  return std::ranges::find(kFamily, extension) != kFamily.end();
}

// Size of a regular file, or nothing when there is none.
std::optional<std::uint64_t> regular_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// What FFmpeg wrote into the partial folder: its entries but the owner record.
std::vector<std::filesystem::path> written_entries(const std::string& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename() != kOwnerRecord) entries.push_back(entry.path());
  }
  return entries;
}

}  // namespace

ErrorLineObserver ErrorLineWatch::observer(const std::shared_ptr<ErrorLineWatch>& watch) {
  return [watch](std::string_view line) { watch->see(line); };
}

void ErrorLineWatch::see(std::string_view line) {
  const std::lock_guard lock(mutex_);
  // File, stream and metadata listings (the latter indented) may quote any
  // text; FFmpeg's own messages start at the line's beginning.
  if (line.starts_with("Input #") || line.starts_with("Output #") || line.starts_with(' ')) return;
  // Progress updates, each ended by a carriage return, may stand before a
  // message on the same line.
  for (std::size_t from = 0;;) {
    const auto cr = line.find('\r', from);
    const auto piece = line.substr(from, cr == std::string_view::npos ? std::string_view::npos : cr - from);
    const std::string_view message = message_of(piece);
    const bool names_file_error = starts_with_any(message, kFileErrorStarts);
    if (starts_with_any(message, kWriteFailureStarts) || message.ends_with(kNoSpace)) add_once(write_failures_, piece);
    if (names_file_error || ending_error(message)) add_once(kept_, piece);
    if (starts_with_any(message, kInputFailureStarts) || message.ends_with(kInvalidData)) input_failure_ = true;
    if (cr == std::string_view::npos) break;
    from = cr + 1;
  }
  // "[mpegts @ 0x...] Stream 0, codec vp9, is muxed as a private data stream ..."
  // The message starts with "Stream "; elsewhere the words belong to a path.
  const auto cr = line.rfind('\r');
  const std::string_view message = message_of(cr == std::string_view::npos ? line : line.substr(cr + 1));
  if (!message.starts_with("Stream ")) return;
  const auto end = message.find(kPrivateData);
  if (end == std::string_view::npos) return;
  const auto start = message.rfind(", codec ", end);
  if (start == std::string_view::npos) return;
  std::string codec(message.substr(start + 8, end - start - 8));
  if (std::ranges::find(private_codecs_, codec) == private_codecs_.end()) {
    private_codecs_.push_back(std::move(codec));
  }
}

void ErrorLineWatch::name_output(std::string placed, std::vector<std::string> names) {
  const std::lock_guard lock(mutex_);
  placed_ = std::move(placed);
  names_ = std::move(names);
}

bool ErrorLineWatch::names_output(std::string_view message) const {
  if (starts_with_any(message, kWriteFailureStarts)) return true;
  return std::ranges::any_of(names_, [&](const auto& name) { return message.find(name) != std::string_view::npos; });
}

std::optional<std::string> ErrorLineWatch::first_write_failure() const {
  for (const auto& piece : write_failures_) {
    const std::string_view message = message_of(piece);
    // A line that only ends like a full disk's must name the output.
    if (starts_with_any(message, kWriteFailureStarts) || names_output(message)) return piece;
  }
  return std::nullopt;
}

webframe::Result<void> ErrorLineWatch::check_writes() const {
  const std::lock_guard lock(mutex_);
  const auto failure = first_write_failure();
  if (!failure) return {};
  if (const auto error = ending_error(message_of(*failure)); error && !placed_.empty()) {
    return Error{"could not write " + quoted_form(placed_) + ": " + *error};
  }
  return Error{"FFmpeg reported a failure: " + *failure};
}

std::vector<std::string> ErrorLineWatch::private_data_codecs() const {
  const std::lock_guard lock(mutex_);
  return private_codecs_;
}

bool ErrorLineWatch::reported_no_space() const {
  const std::lock_guard lock(mutex_);
  return std::ranges::any_of(write_failures_, [&](const auto& piece) {
    const std::string_view message = message_of(piece);
    return message.ends_with(kNoSpace) && names_output(message);
  });
}

bool ErrorLineWatch::reported_input_failure() const {
  const std::lock_guard lock(mutex_);
  return input_failure_;
}

std::vector<std::string> ErrorLineWatch::kept_error_lines() const {
  const std::lock_guard lock(mutex_);
  return kept_;
}

webframe::Result<void> check_output_file(const std::string& path) {
  const auto size = regular_size(path);
  if (!size) return Error{"the output file " + quoted_form(path) + " was not written"};
  if (*size == 0) return Error{"the output file " + quoted_form(path) + " is empty"};
  const std::string extension = extension_of(path);
  const bool complete = extension == "webp"       ? webp_complete(path, *size)
                        : is_mp4_family(extension) ? has_moov(path, *size)
                                                   : true;
  if (!complete) return Error{"the output file " + quoted_form(path) + " is incomplete"};
  return {};
}

webframe::Result<void> check_hls_output(const std::string& folder, const std::string& playlist) {
  const auto size = regular_size(playlist);
  if (!size || *size == 0) return Error{"the playlist " + quoted_form(playlist) + " is missing or empty"};
  std::istringstream lines(read_part(playlist, 0, static_cast<std::size_t>(*size)));
  std::string line, last;
  std::vector<std::string> segments;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    last = line;
    if (line[0] != '#') segments.push_back(line);
  }
  if (last != "#EXT-X-ENDLIST") return Error{"the playlist " + quoted_form(playlist) + " is incomplete"};
  const std::string in_folder = folder + "/";
  for (const auto& segment : segments) {
    const std::string path = segment.starts_with('/') ? segment : in_folder + segment;
    const auto segment_size = regular_size(path);
    if (!segment_size || *segment_size == 0) {
      return Error{"the segment " + quoted_form(path) + " listed in the playlist is missing or empty"};
    }
  }
  return {};
}

webframe::Result<void> check_first_image(const std::string& path) {
  if (!regular_size(path)) return Error{"no image was written: " + quoted_form(path) + " is missing"};
  return check_output_file(path);
}

std::uint64_t largest_written(const std::string& folder) {
  std::uint64_t largest = 0;
  for (const auto& path : written_entries(folder)) largest = std::max(largest, regular_size(path).value_or(0));
  return largest;
}

bool failed_for_full_disk(const std::string& folder, const ErrorLineWatch& watch, std::uint64_t need) {
  if (!watch.reported_no_space()) {
    // A folder where FFmpeg wrote nothing: it failed before writing.
    const auto written = written_entries(folder);
    if (written.empty()) return false;
    // Its output goes with the failure all the same.
    if (watch.reported_input_failure()) {
      std::error_code ec;
      for (const auto& path : written) std::filesystem::remove_all(path, ec);
    }
  }
  return reports_no_room(folder, std::max(need, kFfmpegWrite)) || refuses_the_probe(folder);
}

std::string full_disk_reason(const std::string& output) {
  return std::string(kDiskFull) + "could not write " + quoted_form(output) + ": " + webframe::os_error_text(ENOSPC);
}

std::string check_failure_text(const std::string& reason, const FfmpegExit& exit,
                               const std::vector<std::string>& earlier) {
  const std::string text = "Conversion failed: " + reason;
  if (exit.code == 0) return text + error_details_text(exit, earlier);
  return text + "\n\n" + exit_code_error_text(exit, earlier);
}

}  // namespace pelmo::conversion
