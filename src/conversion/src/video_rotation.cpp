#include "video_rotation.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "ffmpeg_run.hpp"
#include "output_checks.hpp"

namespace pelmo::conversion {

namespace {

// The movie's header comes first and is small; the packet after it is not needed.
constexpr std::size_t kMovieHeadLimit = std::size_t{1} << 20;

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The body of the first box of the given type among the boxes that fill
// `level`; none when there is no such box or a box before it does not fit.
std::optional<std::string_view> box_body(std::string_view level, std::string_view type) {
  while (level.size() >= 8) {
    std::uint64_t size = big_endian(level, 0, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (level.size() < 16) return std::nullopt;
      size = big_endian(level, 8, 8);
      header = 16;
    } else if (size == 0) {
      size = level.size();  // to the end
    }
    if (size < header || size > level.size()) return std::nullopt;
    if (level.substr(4, 4) == type) return level.substr(header, static_cast<std::size_t>(size) - header);
    level.remove_prefix(static_cast<std::size_t>(size));
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> matrix_rotation(const std::array<std::int32_t, 9>& matrix) {
  // FFmpeg's own reading of the matrix: the angle of its first column, each
  // column's scaling taken out.
  const double scale0 = std::hypot(double(matrix[0]), double(matrix[3]));
  const double scale1 = std::hypot(double(matrix[1]), double(matrix[4]));
  if (scale0 == 0 || scale1 == 0) return std::nullopt;
  const double clockwise = std::atan2(matrix[1] / scale1, matrix[0] / scale0) * 180 / std::numbers::pi;
  const long turned = std::lround(clockwise);
  const int degrees = static_cast<int>((turned % 360 + 360) % 360);
  if (degrees == 0) return std::nullopt;
  return degrees;
}

std::optional<int> movie_rotation(std::string_view movie) {
  const auto moov = box_body(movie, "moov");
  const auto trak = moov ? box_body(*moov, "trak") : std::nullopt;
  const auto tkhd = trak ? box_body(*trak, "tkhd") : std::nullopt;
  if (!tkhd || tkhd->empty()) return std::nullopt;
  // Version and flags, the times, the track's number, a reserved word and the
  // duration (longer in version 1), then reserved words, layer, group and volume.
  const std::size_t at = (*tkhd)[0] == 1 ? 52 : 40;
  std::array<std::int32_t, 9> matrix{};
  if (tkhd->size() < at + 4 * matrix.size()) return std::nullopt;
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    matrix[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(big_endian(*tkhd, at + 4 * i, 4)));
  }
  return matrix_rotation(matrix);
}

boost::asio::awaitable<std::optional<int>> probe_rotation(std::string ffmpeg, std::vector<std::string> input_args,
                                                          std::string working_dir) {
  std::vector<std::string> args{"-v", "error"};
  args.insert(args.end(), std::make_move_iterator(input_args.begin()), std::make_move_iterator(input_args.end()));
  // The stream copied as it is keeps its display matrix, which the movie
  // writer puts in the track header. Nothing else goes in: a sound codec
  // that QuickTime cannot hold, or metadata such as a time code, would stop
  // the writer. Fragments let it write to a pipe.
  args.insert(args.end(), {"-an", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1", "-c:v", "copy",
                           "-frames:v", "1", "-f", "mov", "-movflags", "frag_keyframe+empty_moov", "pipe:1"});
  // Shared: the reader of the pipe may outlive this coroutine.
  const auto movie = std::make_shared<std::string>();
  FfmpegRunOptions options;
  options.working_dir = std::move(working_dir);
  options.on_output = [movie](std::string_view bytes) {
    movie->append(bytes.substr(0, kMovieHeadLimit - std::min(movie->size(), kMovieHeadLimit)));
  };
  options.print_lines = false;
  const auto exit = co_await run_ffmpeg(std::move(ffmpeg), std::move(args), std::move(options));
  if (!exit) co_return std::nullopt;
  co_return movie_rotation(*movie);
}

boost::asio::awaitable<SoundCopy> probe_sound_copy(std::string ffmpeg, std::vector<std::string> input_args,
                                                   std::string working_dir) {
  // Warnings are printed, the description of the input is not: its text is
  // the input's, and could read as the writer's warning.
  std::vector<std::string> args{"-v", "warning"};
  args.insert(args.end(), std::make_move_iterator(input_args.begin()), std::make_move_iterator(input_args.end()));
  // The MPEG-TS writer names a codec it cannot hold as it starts.
  args.insert(args.end(), {"-vn", "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1", "-c:a", "copy",
                           "-frames:a", "1", "-f", "mpegts", "pipe:1"});
  const auto watch = ErrorLineWatch::create();
  FfmpegRunOptions options;
  options.working_dir = std::move(working_dir);
  options.on_error_line = ErrorLineWatch::observer(watch);
  options.on_output = [](std::string_view) {};
  options.print_lines = false;
  const auto exit = co_await run_ffmpeg(std::move(ffmpeg), std::move(args), std::move(options));
  // Without a sound stream FFmpeg has no output to write and fails.
  co_return SoundCopy{exit && exit->code == 0, watch->private_data_codecs()};
}

std::string rotation_reason(int degrees, bool sound_copied) {
  return "The video is rotated by " + std::to_string(degrees) +
         " degrees, which HLS segments cannot hold: its picture is turned upright and encoded as H.264" +
         (sound_copied ? " (sound copied)" : "");
}

}  // namespace pelmo::conversion
