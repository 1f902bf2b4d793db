// The rotation reader on what FFmpeg 5.1 prints for an input given alone:
// which stream counts, what its display matrix says, and text in paths and
// metadata that only looks like FFmpeg's lines.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "video_rotation.hpp"

namespace pelmo::conversion {
namespace {

// The lines around the streams, as FFmpeg 5.1 prints them for a phone clip.
const std::string kHead =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 109 kb/s\n";
const std::string kVideo =
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 160x90 [SAR 1:1 DAR "
    "16:9], 30 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n"
    "    Metadata:\n"
    "      handler_name    : VideoHandler\n"
    "      vendor_id       : [0][0][0][0]\n";
const std::string kAudio =
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\n"
    "    Metadata:\n"
    "      handler_name    : SoundHandler\n";
const std::string kEnd = "At least one output file must be specified\n";

std::string matrix(const std::string& angle) {
  return "    Side data:\n      displaymatrix: rotation of " + angle + " degrees\n";
}

std::string video(const std::string& index, const std::string& size, const std::string& disposition) {
  return "  Stream #0:" + index + "[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), " + size +
         " [SAR 1:1 DAR 16:9], 30 kb/s, 25 fps, 25 tbr, 12800 tbn" + disposition + "\n";
}

std::optional<int> read(const std::string& input_arg, const std::string& text) {
  RotationReader reader(input_arg);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) reader.line(line);
  return reader.rotation();
}

struct Case {
  std::string what;
  std::string input_arg;
  std::string text;
  std::optional<int> turn;  // clockwise
};

TEST(RotationReader, ReadsTheSelectedVideoStreamsDisplayMatrix) {
  const std::string phone_path = "/home/me/Videos/clip.mp4";
  const std::vector<Case> cases = {
      {"no side data", phone_path, kHead + kVideo + kAudio + kEnd, std::nullopt},
      {"a phone held upright", phone_path, kHead + kVideo + matrix("-90.00") + kAudio + kEnd, 90},
      {"turned the other way", phone_path, kHead + kVideo + matrix("90.00") + kAudio + kEnd, 270},
      {"upside down", phone_path, kHead + kVideo + matrix("-180.00") + kAudio + kEnd, 180},
      {"upside down, other sign", phone_path, kHead + kVideo + matrix("180.00") + kAudio + kEnd, 180},
      {"a slant", phone_path, kHead + kVideo + matrix("-45.00") + kAudio + kEnd, 45},
      {"nearly whole turn", phone_path, kHead + kVideo + matrix("-359.70") + kEnd, std::nullopt},
      // A vertical flip and a mere scaling both print as no rotation.
      {"rotation of 0", phone_path, kHead + kVideo + matrix("-0.00") + kAudio + kEnd, std::nullopt},
      {"a matrix of no picture", phone_path, kHead + kVideo + matrix("nan") + kEnd, std::nullopt},
      {"the matrix as the only stream's last line", phone_path, kHead + kVideo + matrix("-90.00"), 90},
      {"other side data first", phone_path,
       kHead + kVideo +
           "    Side data:\n      stereo3d: side by side\n      displaymatrix: rotation of -90.00 degrees\n" + kEnd,
       90},
      {"HEVC in MOV, no language", phone_path,
       kHead +
           "  Stream #0:0[0x1]: Video: hevc (Main) (hvc1 / 0x31637668), yuv420p(tv, progressive), 160x90 [SAR 1:1 DAR "
           "16:9], 15 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n    Metadata:\n      encoder         : Lavc59.37.100 "
           "libx265\n" +
           matrix("90.00") + kEnd,
       270},
      {"FFmpeg could not open it", phone_path, phone_path + ": No such file or directory\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input_arg, c.text), c.turn) << c.what;
}

// FFmpeg maps the largest picture, a default stream counting 5000000 more,
// cover art least; the first of equals.
TEST(RotationReader, CountsTheStreamFfmpegWouldMap) {
  const std::vector<Case> cases = {
      {"the larger one is rotated", "a.mp4",
       kHead + video("0", "64x36", " (default)") + video("1", "160x90", " (default)") + matrix("-90.00") + kAudio +
           kEnd,
       90},
      {"the smaller one is rotated", "a.mp4",
       kHead + video("0", "64x36", " (default)") + matrix("-90.00") + video("1", "160x90", " (default)") + kEnd,
       std::nullopt},
      {"the default one wins over a larger one", "a.mp4",
       kHead + video("0", "1920x1080", "") + video("1", "160x90", " (default)") + matrix("-90.00") + kEnd, 90},
      {"equals: the first", "a.mp4",
       kHead + video("0", "160x90", " (default)") + matrix("-270.00") + video("1", "160x90", " (default)") +
           matrix("-90.00") + kEnd,
       270},
      {"cover art does not count", "a.mp4",
       kHead + video("0", "160x90", " (default)") + video("1", "600x600", " (attached pic)") + matrix("-90.00") + kEnd,
       std::nullopt},
      {"a matrix under an audio stream", "a.mp4", kHead + kVideo + kAudio + matrix("-90.00") + kEnd, std::nullopt},
      {"streams listed under a program", "a.ts",
       kHead + "  Program 1 \n    Metadata:\n      service_name    : Service01\n" + kVideo + matrix("-90.00") + kEnd,
       90},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input_arg, c.text), c.turn) << c.what;
}

// Only FFmpeg's own lines count: the input's name is printed as it is, line
// feeds and all, and metadata values are printed indented behind their key.
TEST(RotationReader, TextThatOnlyLooksLikeFfmpegsLinesDoesNotCount) {
  const std::string fake_stream = "  Stream #0:0: Video: h264, 9000x9000 (default)\n" + matrix("-90.00");
  const std::string decoy_name = "/v/x\n" + fake_stream + ".mp4";
  const std::string header_of = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '";
  const std::vector<Case> cases = {
      {"a name with line feeds that fake a rotated stream", decoy_name,
       header_of + decoy_name + "':\n" + kVideo + kAudio + kEnd, std::nullopt},
      {"the same name given with file:", "file:" + decoy_name,
       header_of + "file:" + decoy_name + "':\n" + kVideo + kAudio + kEnd, std::nullopt},
      {"a name faking an unrotated larger stream", "/v/y\n  Stream #0:0: Video: h264, 9000x9000 (default)\n.mp4",
       header_of + "/v/y\n  Stream #0:0: Video: h264, 9000x9000 (default)\n.mp4':\n" + kVideo + matrix("-90.00") + kEnd,
       90},
      {"a name with the text on one line", "/v/displaymatrix: rotation of -90.00 degrees.mp4",
       header_of + "/v/displaymatrix: rotation of -90.00 degrees.mp4':\n" + kVideo + kEnd, std::nullopt},
      {"a title of several lines", "a.mkv",
       "Input #0, matroska,webm, from 'a.mkv':\n  Metadata:\n    title           : line one\n"
       "                    :     Side data:\n"
       "                    :       displaymatrix: rotation of -90.00 degrees\n" +
           kVideo + kEnd,
       std::nullopt},
      {"a stream comment of several lines", "a.mkv",
       kHead + kVideo +
           "      comment         : x\n                      :     Side data:\n"
           "                      :       displaymatrix: rotation of -90.00 degrees\n" +
           kEnd,
       std::nullopt},
      {"a metadata value with the text", "a.mp4",
       kHead + kVideo + "      title           : displaymatrix: rotation of -90.00 degrees\n" + kEnd, std::nullopt},
      {"a warning before the description", "a.mp4",
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d] " + fake_stream + kHead + kVideo + kEnd, std::nullopt},
      {"lines after the description", "a.mp4", kHead + kVideo + kEnd + fake_stream, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input_arg, c.text), c.turn) << c.what;
}

}  // namespace
}  // namespace pelmo::conversion
