// How an HLS conversion's input is read before its picture is encoded: the
// rotation a player gives the picture, and whether its sound can be copied
// into MPEG-TS. Both come from what FFmpeg itself makes of the input with its
// default stream selection, never from the text FFmpeg prints about it,
// which the input's name and metadata keys can fake.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::conversion {

// The clockwise turn a display matrix (nine 32-bit values in QuickTime's
// layout, as FFmpeg keeps them) gives a picture, in whole degrees from 1 to
// 359; none for no turn and for a matrix that makes no picture. A flip reads
// as FFmpeg's autorotation reads it: upside down as no turn, sideways as 180.
std::optional<int> matrix_rotation(const std::array<std::int32_t, 9>& matrix);

// The turn of the first track of a QuickTime movie, from the matrix in its
// track header; none when the movie's header is not there whole.
std::optional<int> movie_rotation(std::string_view movie);

// Runs FFmpeg once on the input (input_args: the input options, "-i" and
// the input as the conversion gives them; in working_dir unless that is
// empty) to copy the video stream its default selection maps, one packet of
// it, into a QuickTime movie on its standard output, and reads the turn from
// that movie. None when there is none or the run failed: the conversion then
// goes on as for any video, and FFmpeg reports a real problem there.
boost::asio::awaitable<std::optional<int>> probe_rotation(std::string ffmpeg, std::vector<std::string> input_args,
                                                          std::string working_dir);

// The sound stream FFmpeg's default selection maps, copied into MPEG-TS.
struct SoundCopy {
  bool present = false;
  // The codecs MPEG-TS could hold only as private data, in order.
  std::vector<std::string> private_codecs;
};

// Runs FFmpeg once on the input, as above, to copy that sound stream into
// MPEG-TS: whether there is one, and what the MPEG-TS writer says of it.
boost::asio::awaitable<SoundCopy> probe_sound_copy(std::string ffmpeg, std::vector<std::string> input_args,
                                                   std::string working_dir);

// The console line that says why a rotated video's picture is encoded.
std::string rotation_reason(int degrees, bool sound_copied);

}  // namespace pelmo::conversion
