/*
 * Makes an HLS playlist state the lengths its segments really have. state_segment_lengths() reads
 * the playlist, takes its segment names from playlist_segments(), reads each segment's timestamps
 * (the last one to its end) and turns them into lengths. restated_playlist() compares these with
 * the stated "#EXTINF" lengths and target duration and returns either nothing, when all agree, or
 * the whole text with those lines rewritten. replace_text() then puts the new text in the
 * playlist's place in one rename.
 */
#include "hls_lengths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "quoted.hpp"
#include "ts_times.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

using webframe::Error;

namespace {

constexpr std::string_view kExtinf = "#EXTINF:";
constexpr std::string_view kTarget = "#EXT-X-TARGETDURATION:";
// The least difference taken for a wrong length where no frame could be measured.
constexpr double kLeastTolerance = 0.001;

// The playlist's lines, each with its own ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Every line keeps its own ending, so joining them gives the text back byte for byte; "a\nb"
  // gives "a\n" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// A line without its ending.
std::string_view bare(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view ending(std::string_view line) { return line.substr(bare(line).size()); }

std::optional<double> number_at(std::string_view text) {
  double value = 0;
  // from_chars stops at the first character that is not part of the number, so "4.5,intro" gives
  // 4.5; text that starts with no number gives none.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data()) return {};
  return value;
}

// Seconds as FFmpeg writes them: six decimals.
std::string seconds_text(double seconds) {
  std::array<char, 64> buffer{};
  // Fixed notation with six decimals: 4.5 gives "4.500000".
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 6);
  return ec == std::errc{} ? std::string(buffer.data(), end) : "0.000000";
}

webframe::Result<std::string> read_text(const std::string& path) {
  // Binary mode keeps "\r\n" endings as they are, so unchanged lines are written back unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"it cannot be opened"};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Error{"it cannot be read"};
  return text;
}

// Replaces the file's content as one step: a new file written and synced
// beside it, then renamed over it; on any failure the file stays as it was.
webframe::Result<void> replace_text(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".lengths";
  // O_EXCL makes this fail if a file with the ".lengths" name already exists.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Error{webframe::os_error_text(errno)};
  std::size_t written = 0;
  int err = 0;
  while (written < text.size() && err == 0) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the name never points at content not yet on disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(fresh.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return {};
  ::unlink(fresh.c_str());
  return Error{webframe::os_error_text(err)};
}

}  // namespace

std::vector<std::string> playlist_segments(std::string_view playlist) {
  std::vector<std::string> segments;
  for (const auto line : lines_of(playlist)) {
    const auto text = bare(line);
    // Each non-empty line that does not start with "#" is a segment name, in playlist order.
    if (!text.empty() && text[0] != '#') segments.emplace_back(text);
  }
  return segments;
}

webframe::Result<std::optional<std::string>> restated_playlist(std::string_view playlist,
                                                               const std::vector<double>& lengths, double tolerance) {
  const auto lines = lines_of(playlist);
  long target = 0;
  // The target is the longest length rounded to the nearest second: lengths 4.0, 5.5 and 3.2 give
  // 6.
  for (const double length : lengths) target = std::max(target, std::lround(length));
  bool right = true;
  std::size_t segment = 0;
  bool has_target = false;
  for (const auto line : lines) {
    const auto text = bare(line);
    if (text.starts_with(kExtinf)) {
      const auto stated = number_at(text.substr(kExtinf.size()));
      if (!stated) return Error{"a segment's length cannot be read"};
      if (segment >= lengths.size()) return Error{"it lists more segments than were measured"};
      // A stated length more than `tolerance` from the measured one marks the playlist wrong:
      // stated 4.0, measured 4.1, tolerance 0.04.
      if (std::fabs(*stated - lengths[segment]) > tolerance) right = false;
      ++segment;
    } else if (text.starts_with(kTarget)) {
      const auto stated = number_at(text.substr(kTarget.size()));
      if (!stated) return Error{"its target duration cannot be read"};
      // A target duration above the rounded longest length is still accepted; only a smaller one
      // is wrong.
      if (*stated < static_cast<double>(target)) right = false;
      has_target = true;
    }
  }
  if (segment != lengths.size()) return Error{"it lists fewer segments than were measured"};
  if (!has_target) return Error{"it states no target duration"};
  // An empty optional means nothing needs to be written.
  if (right) return std::optional<std::string>{};

  std::string restated;
  restated.reserve(playlist.size() + 16 * lengths.size());
  segment = 0;
  for (const auto line : lines) {
    const auto text = bare(line);
    if (text.starts_with(kExtinf)) {
      // The title after the comma stays.
      const std::size_t comma = text.find(',');
      // The title keeps its comma: "#EXTINF:4.0,intro" with length 4.12 becomes
      // "#EXTINF:4.120000,intro"; without a comma no title follows.
      const auto title = comma == std::string_view::npos ? std::string_view{} : text.substr(comma);
      restated.append(kExtinf).append(seconds_text(lengths[segment++])).append(title).append(ending(line));
    } else if (text.starts_with(kTarget)) {
      restated.append(kTarget).append(std::to_string(target)).append(ending(line));
    } else {
      restated.append(line);
    }
  }
  return std::optional<std::string>{std::move(restated)};
}

webframe::Result<void> state_segment_lengths(const std::string& folder, const std::string& playlist) {
  auto text = read_text(playlist);
  if (!text) return Error{"the playlist " + quoted_form(playlist) + ": " + text.error().text};
  const auto names = playlist_segments(*text);
  if (names.empty()) return Error{"the playlist " + quoted_form(playlist) + " lists no segment"};
  // Each segment's first time; the last one read to its end.
  std::vector<TsTimes> times;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Relative names are taken inside `folder`; absolute ones stand as they are.
    const std::string path = names[i].starts_with('/') ? names[i] : folder + "/" + names[i];
    // Only the last segment is read to its end: the others' lengths come from the next segment's
    // start.
    auto read = read_ts_file_times(path, i + 1 == names.size());
    if (!read) return Error{"the segment " + quoted_form(path) + ": " + read.error().text};
    // A segment of a video that holds none cannot be placed on its timeline.
    if (!times.empty() && read->has_video != times.front().has_video) {
      return Error{"the segment " + quoted_form(path) + " holds other streams than the first"};
    }
    times.push_back(*read);
  }
  std::vector<double> lengths;
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    // Each length but the last is the difference of two consecutive starts, in clock ticks,
    // divided by kTsClock.
    lengths.push_back(static_cast<double>(ts_difference(times[i].start, times[i + 1].start)) / kTsClock);
  }
  const TsTimes& last = times.back();
  // The last length comes from its `end` value; a segment with none gets 0.
  lengths.push_back(static_cast<double>(last.end.value_or(0)) / kTsClock);
  if (std::ranges::any_of(lengths, [](double length) { return length < 0; })) {
    return Error{"the segments' times do not follow each other"};
  }
  // One frame of the last segment is the tolerance, but never below a thousandth of a second.
  const double frame = std::max(static_cast<double>(last.frame) / kTsClock, kLeastTolerance);
  auto restated = restated_playlist(*text, lengths, frame);
  if (!restated) return Error{"the playlist " + quoted_form(playlist) + ": " + restated.error().text};
  const std::optional<std::string>& fresh = *restated;
  if (!fresh) return {};
  if (auto replaced = replace_text(playlist, *fresh); !replaced) {
    return Error{"could not write " + quoted_form(playlist) + ": " + replaced.error().text};
  }
  return {};
}

}  // namespace pelmo::conversion
