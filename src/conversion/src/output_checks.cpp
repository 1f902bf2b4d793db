#include "output_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "child_process.hpp"
#include "partial_owner.hpp"
#include "quoted.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

using webframe::Error;

namespace {

// How FFmpeg reports a failed write and still exits with 0: a message that
// starts with one of these texts, or that ends with a system error's text.
// Anywhere else in a line such a text belongs to a path FFmpeg quotes.
constexpr std::array kWriteFailureStarts = {
    std::string_view("Error writing trailer"),
    std::string_view("Error closing file"),
    std::string_view("Output file is empty, nothing was encoded"),
};
constexpr std::string_view kNoSpace = ": No space left on device";
constexpr std::array kWriteFailureEnds = {kNoSpace};
constexpr std::string_view kPrivateData = ", is muxed as a private data stream";

// A message without the "[name @ 0x...] " prefixes of the parts that log it.
std::string_view message_of(std::string_view piece) {
  while (piece.starts_with('[')) {
    const auto end = piece.find("] ");
    if (end == std::string_view::npos) break;
    piece.remove_prefix(end + 2);
  }
  return piece;
}

bool reports_write_failure(std::string_view piece) {
  const std::string_view message = message_of(piece);
  return std::ranges::any_of(kWriteFailureStarts, [&](auto text) { return message.starts_with(text); }) ||
         std::ranges::any_of(kWriteFailureEnds, [&](auto text) { return message.ends_with(text); });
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

// FFmpeg writes a file in pieces of its output buffer's size.
constexpr std::size_t kFfmpegWrite = std::size_t{32} << 10;

// Whether the file system holding `folder` refuses one piece of FFmpeg's
// output for want of room. A probe file is written, synced and removed: the
// free counts cannot be trusted (exfat-fuse counts space that it refuses to
// give, fusefat gives no totals for FAT32). A file system without room says
// ENOSPC, or EPERM as fusefat does for a write to a file it has just made.
bool refuses_a_write(const std::string& folder) {
  std::string name = folder + "/.room-probe-XXXXXX";
  const UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOSPC;
  // Bytes that do not compress, as FFmpeg's output does not.
  std::string piece(kFfmpegWrite, '\0');
  std::minstd_rand bits;
  std::ranges::generate(piece, [&] { return static_cast<char>(bits()); });
  int err = 0;
  for (std::size_t done = 0; done < piece.size() && err == 0;) {
    const ssize_t n = ::write(fd.get(), piece.data() + done, piece.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      err = ENOSPC;  // nothing more taken
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  ::unlink(name.c_str());
  return err == ENOSPC || err == EPERM;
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
    if (!write_failure_ && reports_write_failure(piece)) write_failure_ = std::string(piece);
    if (message_of(piece).ends_with(kNoSpace)) no_space_ = true;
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

webframe::Result<void> ErrorLineWatch::check_writes() const {
  const std::lock_guard lock(mutex_);
  if (write_failure_) return Error{"FFmpeg reported a failure: " + *write_failure_};
  return {};
}

std::vector<std::string> ErrorLineWatch::private_data_codecs() const {
  const std::lock_guard lock(mutex_);
  return private_codecs_;
}

bool ErrorLineWatch::reported_no_space() const {
  const std::lock_guard lock(mutex_);
  return no_space_;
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

bool failed_for_full_disk(const std::string& folder, const ErrorLineWatch& watch) {
  if (watch.reported_no_space()) return true;
  // A folder where FFmpeg wrote nothing (beside the folder's owner record):
  // it failed before writing (a bad input, say).
  std::error_code ec;
  const bool wrote = std::ranges::any_of(std::filesystem::directory_iterator(folder, ec),
                                         [](const auto& entry) { return entry.path().filename() != kOwnerRecord; });
  if (ec || !wrote) return false;
  return refuses_a_write(folder);
}

std::string full_disk_reason(const std::string& output) {
  return "the disk is full: could not write " + quoted_form(output) + ": " + webframe::os_error_text(ENOSPC);
}

std::string check_failure_text(const std::string& reason, const FfmpegExit& exit) {
  const std::string text = "Conversion failed: " + reason;
  if (exit.code == 0) return text + error_details_text(exit);
  return text + "\n\n" + exit_code_error_text(exit);
}

}  // namespace pelmo::conversion
