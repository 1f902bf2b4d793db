// The rotation a player gives a video's picture, as FFmpeg reads it from the
// display matrix of the video stream it would convert.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace pelmo::conversion {

// Reads, line by line, FFmpeg's description of its one input (what
// "-hide_banner -i INPUT" without an output prints on standard error) and
// finds the video stream FFmpeg's default selection maps: the largest picture
// (width times height), a default stream counting 5000000 more, an attached
// picture (cover art) 1; the first of equals. Only FFmpeg's own lines count:
// the stream lines ("  Stream #0:"), the side data under a stream
// ("    Side data:") and its display matrix ("      displaymatrix: rotation
// of -90.00 degrees"). The input's own line feeds, printed as they are in the
// "Input #0" line, are skipped; metadata values are printed indented deeper.
class RotationReader {
 public:
  // input_arg: the input exactly as FFmpeg is given it.
  explicit RotationReader(std::string_view input_arg);

  void line(std::string_view text);

  // The clockwise turn of that stream's picture, in whole degrees from 1 to
  // 359; none when it has no display matrix or one that does not turn it
  // (FFmpeg prints a flip upside down and a scaling as a rotation of 0).
  std::optional<int> rotation() const;

 private:
  struct Stream {
    std::uint64_t score;
    std::optional<int> rotation;
  };

  std::size_t header_lines_left_;  // the input's line feeds still to skip
  bool header_seen_ = false;
  bool streams_ended_ = false;
  bool in_video_ = false;      // the last stream line was a video stream's
  bool in_side_data_ = false;  // inside that stream's "Side data:"
  std::vector<Stream> videos_;
};

// Runs FFmpeg once on the input alone (input_args: the input options, "-i"
// and the input as the conversion gives them; in working_dir unless that is
// empty) and reads the rotation from its standard error, which is not
// printed. None when there is none or the run failed: the conversion then
// goes on as for any video, and FFmpeg reports a real problem there.
boost::asio::awaitable<std::optional<int>> probe_rotation(std::string ffmpeg, std::vector<std::string> input_args,
                                                          std::string working_dir);

// The console line that says why a rotated video's picture is encoded.
std::string rotation_reason(int degrees);

}  // namespace pelmo::conversion
