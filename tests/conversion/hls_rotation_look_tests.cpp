// How an HLS conversion reads a rotated input before it encodes the picture,
// with the real FFmpeg: the rotation comes from the stream FFmpeg maps,
// whatever text the file holds, and sound that MPEG-TS cannot hold is
// refused before any picture is encoded.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

// A global metadata key whose line feeds make FFmpeg's description of the
// input show one more video stream: larger than the real one and default,
// which FFmpeg's default selection would map, with a display matrix when
// `matrix` is given.
std::string fake_stream_key(const std::optional<std::string>& matrix) {
  std::string key =
      "x\n  Stream #0:7[0x9](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 9000x9000 "
      "[SAR 1:1 DAR 1:1], 30 kb/s, 25 fps, 25 tbr, 12800 tbn (default)\n";
  if (matrix) key += "    Side data:\n      displaymatrix: rotation of " + *matrix + " degrees\n";
  return key + "    Metadata:\n      k";
}

// The options that copy a file with the key, as FFmpeg writes keys of its own.
std::string with_key(const std::string& input, const std::string& key) {
  return "-i " + input + " -c copy -movflags use_metadata_tags -metadata " + shell_quote(key + "=v");
}

class RealFfmpegRotationLook : public RealFfmpegSuite<RealFfmpegRotationLook> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    const std::string picture = "-f lavfi -i testsrc=size=160x90:rate=25:duration=2 ";
    const std::string sound = "-f lavfi -i sine=duration=2 -shortest ";
    const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
    // FFmpeg writes the tag "rotate" as a display matrix only when it copies.
    return {
        {"plain.mp4", picture + sound + h264 + "-c:a aac"},
        {"turned.mp4", "-i plain.mp4 -c copy -metadata:s:v:0 rotate=90"},
        {"silent.mp4", picture + h264},
        {"silent turned.mp4", "-i silent.mp4 -c copy -metadata:s:v:0 rotate=90"},
        // A camera's clip: PCM sound in QuickTime.
        {"camera upright.mov", picture + sound + h264 + "-c:a pcm_s16le"},
        {"camera.mov", "-i 'camera upright.mov' -c copy -metadata:s:v:0 rotate=90"},
        {"hidden rotation.mp4", with_key("turned.mp4", fake_stream_key(std::nullopt))},
        {"fake rotation.mp4", with_key("plain.mp4", fake_stream_key("-90.00"))},
        {"turned, fake other rotation.mp4", with_key("turned.mp4", fake_stream_key("180.00"))},
    };
  }

 protected:
  DriverRun to_hls(const std::string& input) const {
    return box.run(
        "convert_to_hls",
        json{{"inputPath", media(input).string()}, {"outputFolder", out.string()}, {"segmentDuration", 1}}.dump());
  }

  const fs::path out = box.dir() / "out";
};

const std::string kReason = "The video is rotated by ";

std::string line_starting(const DriverRun& run, const std::string& prefix) {
  for (const auto& line : run.out_lines()) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

// The turn is the mapped stream's own, whatever the file's text says; the
// console names the sound only where there is some.
TEST_F(RealFfmpegRotationLook, TheTurnIsTheMappedStreamsWhateverTheTextSays) {
  struct Case {
    std::string input;
    std::string reason;  // the console line; empty: the picture is copied
  };
  // FFmpeg 5.1 writes the tag "rotate=90" as a turn of 270 degrees clockwise.
  const std::string upright =
      " degrees, which HLS segments cannot hold: its picture is turned upright and encoded as H.264";
  const std::vector<Case> cases = {
      {"turned.mp4", kReason + "270" + upright + " (sound copied)"},
      {"silent turned.mp4", kReason + "270" + upright},
      {"hidden rotation.mp4", kReason + "270" + upright + " (sound copied)"},
      {"fake rotation.mp4", ""},
      {"turned, fake other rotation.mp4", kReason + "270" + upright + " (sound copied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fs::remove_all(out);
    const auto run = to_hls(c.input);
    ASSERT_TRUE(run.ok) << run.value << "\n" << run.out;
    EXPECT_EQ(line_starting(run, kReason), c.reason) << run.out;
    const std::string arguments = line_starting(run, "Arguments: ");
    EXPECT_EQ(arguments.find(" -c:v copy ") != std::string::npos, c.reason.empty()) << arguments;
  }
}

// Sound that MPEG-TS cannot hold is refused as for a video that is not
// rotated, before FFmpeg is started on the conversion: nothing is encoded,
// nothing is left.
TEST_F(RealFfmpegRotationLook, SoundHlsCannotHoldIsRefusedBeforeEncoding) {
  const auto run = to_hls("camera.mov");
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value, "Conversion failed: the codec pcm_s16le cannot be copied into HLS (MPEG-TS) segments");
  EXPECT_EQ(run.out.find("FFmpeg Command Details:"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kReason), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
}

}  // namespace
}  // namespace pelmo::test
