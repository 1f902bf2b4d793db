#include "video_rotation.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "ffmpeg_run.hpp"

namespace pelmo::conversion {

namespace {

constexpr std::string_view kHeader = "Input #0, ";
constexpr std::string_view kStream = "  Stream #0:";
constexpr std::string_view kSideData = "    Side data:";
constexpr std::string_view kMatrix = "      displaymatrix: rotation of ";
constexpr std::string_view kDegrees = " degrees";

// FFmpeg's weights for its default choice of the video stream.
constexpr std::uint64_t kDefaultStreamBonus = 5000000;
constexpr std::uint64_t kAttachedPictureScore = 1;

std::size_t indent(std::string_view text) { return std::min(text.find_first_not_of(' '), text.size()); }

// The number of digits at the start of text, read into value (which stops
// growing where a picture size could not go).
std::size_t read_digits(std::string_view text, std::uint64_t& value) {
  std::size_t n = 0;
  value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[n] - '0'), UINT32_MAX);
    ++n;
  }
  return n;
}

// The picture's area from the first ", WIDTHxHEIGHT" of a video stream line; 0 without one.
std::uint64_t picture_area(std::string_view stream_line) {
  for (std::size_t at = stream_line.find(", "); at != std::string_view::npos; at = stream_line.find(", ", at + 1)) {
    std::string_view rest = stream_line.substr(at + 2);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    const std::size_t w = read_digits(rest, width);
    if (w == 0 || w >= rest.size() || rest[w] != 'x') continue;
    if (read_digits(rest.substr(w + 1), height) == 0) continue;
    return width * height;
  }
  return 0;
}

std::uint64_t selection_score(std::string_view stream_line) {
  if (stream_line.find(" (attached pic)") != std::string_view::npos) return kAttachedPictureScore;
  const bool is_default = stream_line.find(" (default)") != std::string_view::npos;
  return picture_area(stream_line) + (is_default ? kDefaultStreamBonus : 0);
}

// FFmpeg prints the angle by which the matrix turns the picture
// counterclockwise, with two decimals; the turn is given clockwise, as
// phones tag it. None for "nan" (a matrix that turns nothing into a picture)
// and for no turn at all.
std::optional<int> clockwise_turn(std::string_view angle) {
  double counterclockwise = 0;
  const auto [end, ec] = std::from_chars(angle.data(), angle.data() + angle.size(), counterclockwise);
  if (ec != std::errc{} || end != angle.data() + angle.size() || !std::isfinite(counterclockwise)) return {};
  const long turned = std::lround(std::fmod(-counterclockwise, 360.0));
  const int degrees = static_cast<int>((turned % 360 + 360) % 360);
  if (degrees == 0) return {};
  return degrees;
}

}  // namespace

RotationReader::RotationReader(std::string_view input_arg)
    : header_lines_left_(static_cast<std::size_t>(std::ranges::count(input_arg, '\n'))) {}

void RotationReader::line(std::string_view text) {
  if (streams_ended_) return;
  if (!header_seen_) {
    // Warnings before the description carry their reader's name in front.
    header_seen_ = text.starts_with(kHeader);
    return;
  }
  // The input's own line feeds break the header line: what follows them is
  // the input's text, whatever it looks like.
  if (header_lines_left_ > 0) {
    --header_lines_left_;
    return;
  }
  const std::size_t depth = indent(text);
  if (depth < 2) {
    // The description has ended ("At least one output file must be specified").
    streams_ended_ = true;
    return;
  }
  if (text.starts_with(kStream)) {
    in_video_ = text.find(": Video: ") != std::string_view::npos;
    in_side_data_ = false;
    if (in_video_) videos_.push_back({selection_score(text), std::nullopt});
    return;
  }
  if (depth <= 2) {
    // "  Program", "  Chapters:" and the like: no stream's lines.
    in_video_ = in_side_data_ = false;
    return;
  }
  if (!in_video_) return;
  if (text == kSideData) {
    in_side_data_ = true;
    return;
  }
  if (depth < 6) {
    in_side_data_ = false;
    return;
  }
  if (in_side_data_ && text.starts_with(kMatrix) && text.ends_with(kDegrees)) {
    const auto angle = text.substr(kMatrix.size(), text.size() - kMatrix.size() - kDegrees.size());
    videos_.back().rotation = clockwise_turn(angle);
  }
}

std::optional<int> RotationReader::rotation() const {
  const Stream* chosen = nullptr;
  for (const Stream& stream : videos_) {
    if (chosen == nullptr || stream.score > chosen->score) chosen = &stream;
  }
  return chosen == nullptr ? std::nullopt : chosen->rotation;
}

boost::asio::awaitable<std::optional<int>> probe_rotation(std::string ffmpeg, std::vector<std::string> input_args,
                                                          std::string working_dir) {
  // The input's description is the conversion's own business: FFmpeg prints
  // it again when it runs, and its complaint about the missing output would
  // read as an error.
  const auto reader = std::make_shared<RotationReader>(input_args.back());
  std::vector<std::string> args{"-hide_banner"};
  args.insert(args.end(), std::make_move_iterator(input_args.begin()), std::make_move_iterator(input_args.end()));
  FfmpegRunOptions options;
  options.working_dir = std::move(working_dir);
  // Shared: the reader of the pipe may outlive this coroutine.
  options.on_error_line = [reader](std::string_view text) { reader->line(text); };
  options.print_lines = false;
  // It exits with 1 for want of an output: what it printed counts, not how it ended.
  const auto exit = co_await run_ffmpeg(std::move(ffmpeg), std::move(args), std::move(options));
  if (!exit) co_return std::nullopt;
  co_return reader->rotation();
}

std::string rotation_reason(int degrees) {
  return "The video is rotated by " + std::to_string(degrees) +
         " degrees, which HLS segments cannot hold: its picture is turned upright and encoded as H.264 (sound "
         "copied)";
}

}  // namespace pelmo::conversion
