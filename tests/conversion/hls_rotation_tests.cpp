// Phone videos to HLS with the real FFmpeg: a picture that carries a rotation
// comes out upright as a player shows the input, one without is still copied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

const std::string kFfmpeg = std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin -y ";

// A decoded picture in 8-bit gray.
struct Picture {
  int width = 0;
  int height = 0;
  std::string pixels;
};

// The first frame of file as a player shows it: FFmpeg turns it by its
// display matrix while decoding, unless told not to.
Picture first_frame(const fs::path& file, const fs::path& scratch) {
  const fs::path pgm = scratch.string() + ".pgm";
  std::system((kFfmpeg + "-i " + shell_quote(file.string()) + " -frames:v 1 -pix_fmt gray -c:v pgm -f image2 " +
               shell_quote(pgm.string()))
                  .c_str());
  // "P5\nWIDTH HEIGHT\n255\n" and the pixels.
  const std::string bytes = read_file(pgm);
  std::istringstream header(bytes);
  std::string magic;
  int maximum = 0;
  Picture picture;
  header >> magic >> picture.width >> picture.height >> maximum;
  if (magic != "P5" || !header) return {};
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  picture.pixels = bytes.substr(start);
  return picture;
}

// The mean difference of two pictures of one size, out of 255.
double mean_difference(const Picture& a, const Picture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    sum += std::abs(static_cast<unsigned char>(a.pixels[i]) - static_cast<unsigned char>(b.pixels[i]));
  }
  return a.pixels.empty() ? 255 : sum / static_cast<double>(a.pixels.size());
}

// ffprobe's text for one stream entry of the first stream of a type: "h264", "yuv420p".
std::string stream_entry(const fs::path& file, const std::string& type, const std::string& entry) {
  const auto text =
      capture(std::string(PELMO_FFPROBE) + " -v error -select_streams " + type + ":0 -show_entries stream=" + entry +
              " -of default=nw=1:nk=1 " + shell_quote(file.string()) + " 2>/dev/null");
  // A playlist's streams are listed twice: in its program and on their own.
  return text.substr(0, text.find('\n'));
}

// The MD5 of every decoded video frame: equal for a stream copied unchanged.
std::string video_md5(const fs::path& file) {
  return capture(kFfmpeg + "-i " + shell_quote(file.string()) + " -map 0:v:0 -f md5 - 2>/dev/null");
}

// The playlist's segment durations, in order.
std::vector<double> segment_lengths(const fs::path& playlist) {
  std::vector<double> lengths;
  std::istringstream lines(read_file(playlist));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#EXTINF:")) lengths.push_back(std::strtod(line.c_str() + 8, nullptr));
  }
  return lengths;
}

// The index of the first console line that starts with prefix; npos when none.
std::size_t line_at(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return std::string::npos;
}

class RealFfmpegRotation : public RealFfmpegSuite<RealFfmpegRotation> {
 public:
  // 3-second clips with sound, keyframes left to the encoders (one in 3 s),
  // and their copies tagged with each rotation.
  static std::vector<MediaRecipe> media_recipes() {
    const std::string sources =
        "-f lavfi -i testsrc=size=160x90:rate=25:duration=3 -f lavfi -i sine=duration=3 -shortest -pix_fmt yuv420p "
        "-c:a aac ";
    std::vector<MediaRecipe> recipes = {
        {"h264.mp4", sources + "-c:v libx264 -preset ultrafast"},
        {"hevc.mp4", sources + "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1"},
    };
    for (const char* turn : {"90", "180", "270"}) {
      recipes.push_back(
          {"h264_" + std::string(turn) + ".mp4", std::string("-i h264.mp4 -c copy -metadata:s:v:0 rotate=") + turn});
    }
    recipes.push_back({"hevc_90.mov", "-i hevc.mp4 -c copy -metadata:s:v:0 rotate=90"});
    return recipes;
  }

 protected:
  const fs::path out = box.dir() / "out";
};

struct Case {
  std::string input;
  unsigned segment;
  std::optional<int> turn;  // clockwise, as the console names it; none: copied
};

TEST_F(RealFfmpegRotation, PlaysAsThePlayerShowsTheInput) {
  // FFmpeg 5.1 writes the tag "rotate=90" as a matrix that turns the picture
  // 90 degrees counterclockwise, which is 270 clockwise.
  const std::vector<Case> cases = {
      {"h264_90.mp4", 1, 270},
      {"h264_270.mp4", 1, 90},
      {"h264_180.mp4", 1, 180},
      {"hevc_90.mov", 1, 270},
      // Segment duration 0 cuts at every keyframe: the encoder's own are left.
      {"h264_90.mp4", 0, 270},
      {"h264.mp4", 1, std::nullopt},
      {"hevc.mp4", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + ", segments of " + std::to_string(c.segment) + " s");
    fs::remove_all(out);
    const fs::path input = media(c.input);
    const auto run = box.run(
        "convert_to_hls",
        json{{"inputPath", input.string()}, {"outputFolder", out.string()}, {"segmentDuration", c.segment}}.dump());
    ASSERT_TRUE(run.ok) << run.value << "\n" << run.out;
    const fs::path folder = out / input.stem();
    const fs::path playlist = folder / "playlist.m3u8";

    const Picture shown = first_frame(input, box.dir() / "shown");
    const Picture played = first_frame(playlist, box.dir() / "played");
    ASSERT_GT(shown.width, 0);
    EXPECT_EQ(played.width, shown.width);
    EXPECT_EQ(played.height, shown.height);
    if (played.width == shown.width && played.height == shown.height) {
      EXPECT_LT(mean_difference(shown, played), 6.0);
    }

    const auto lines = run.out_lines();
    const std::size_t details = line_at(lines, "FFmpeg Command Details:");
    const std::size_t reason = line_at(lines, "The video is rotated by ");
    const std::size_t arguments = line_at(lines, "Arguments: ");
    ASSERT_NE(arguments, std::string::npos) << run.out;
    // The look at the input is not printed as the conversion's output.
    EXPECT_EQ(run.out.find("At least one output file must be specified"), std::string::npos) << run.out;
    const std::string output_arg = (folder / "playlist.m3u8").string();
    const std::string tail =
        "-start_number 0 -hls_time " + std::to_string(c.segment) + " -hls_list_size 0 -f hls " + output_arg;
    if (!c.turn) {
      EXPECT_EQ(reason, std::string::npos) << run.out;
      EXPECT_EQ(lines[arguments], "Arguments: -i " + input.string() + " -c:v copy -c:a copy " + tail);
      EXPECT_EQ(stream_entry(playlist, "v", "codec_name"), stream_entry(input, "v", "codec_name"));
      EXPECT_EQ(video_md5(playlist), video_md5(input));
      continue;
    }
    if (reason == std::string::npos) {
      ADD_FAILURE() << "no line says why the picture is encoded:\n" << run.out;
      continue;
    }
    EXPECT_LT(reason, details);
    EXPECT_EQ(lines[reason], "The video is rotated by " + std::to_string(*c.turn) +
                                 " degrees, which HLS segments cannot hold: its picture is turned upright and "
                                 "encoded as H.264 (sound copied)");
    const std::string keyframes =
        c.segment > 0 ? "-force_key_frames expr:gte(t,n_forced*" + std::to_string(c.segment) + ") " : "";
    EXPECT_EQ(lines[arguments], "Arguments: -i " + input.string() +
                                    " -c:v libx264 -preset medium -crf 23 -vf "
                                    "scale=w='if(lt(iw,2),2,if(lt(ih,2),-2,trunc(iw/2)*2))':h='if(lt(iw,2),-2,"
                                    "if(lt(ih,2),2,trunc(ih/2)*2))',format=yuv420p " +
                                    keyframes + "-c:a copy " + tail);
    EXPECT_EQ(stream_entry(playlist, "v", "codec_name"), "h264");
    EXPECT_EQ(stream_entry(playlist, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(stream_entry(playlist, "a", "codec_name"), "aac");
    const auto lengths = segment_lengths(playlist);
    if (c.segment == 0) {
      // The encoder's keyframes, not one segment a frame.
      EXPECT_LE(lengths.size(), 3u);
    } else {
      // Three seconds: every segment the requested length.
      ASSERT_EQ(lengths.size(), 3u / c.segment) << read_file(playlist);
      for (double length : lengths) EXPECT_NEAR(length, c.segment, 0.05) << read_file(playlist);
    }
  }
}

// The look at the input reads the file the conversion reads, under any name:
// a relative one, one FFmpeg is given from another folder (the output's name
// holds "%v"), one whose line feeds fake FFmpeg's lines of a rotated stream.
TEST_F(RealFfmpegRotation, ReadsTheFileTheConversionReadsUnderAnyName) {
  const std::string decoy =
      "x\n  Stream #0:0: Video: h264, 9000x9000 (default)\n    Side data:\n"
      "      displaymatrix: rotation of -90.00 degrees\n.mp4";
  fs::copy_file(media("h264.mp4"), box.dir() / decoy);
  fs::copy_file(media("h264_270.mp4"), box.dir() / "turned.mp4");
  struct Named {
    std::string input;
    std::string folder;
    bool turned;
  };
  for (const auto& c : {Named{"turned.mp4", "out %v", true}, Named{decoy, "out", false}}) {
    SCOPED_TRACE(c.input);
    Sandbox::Options in_box;
    in_box.cwd = box.dir();
    const auto run = box.run(
        "convert_to_hls",
        json{{"inputPath", c.input}, {"outputFolder", (box.dir() / c.folder).string()}, {"segmentDuration", 1}}.dump(),
        in_box);
    ASSERT_TRUE(run.ok) << run.value << "\n" << run.out;
    // The HLS reader finds no segment beside a playlist whose path holds a
    // line feed: the first segment is looked at, the whole video for a copy.
    const fs::path playlist = box.dir() / c.folder / fs::path(c.input).stem() / "playlist0.ts";
    EXPECT_EQ(run.out.find("The video is rotated by ") != std::string::npos, c.turned) << run.out;
    const Picture shown = first_frame(box.dir() / c.input, box.dir() / "shown");
    const Picture played = first_frame(playlist, box.dir() / "played");
    ASSERT_GT(shown.width, 0);
    ASSERT_EQ(played.width, shown.width);
    ASSERT_EQ(played.height, shown.height);
    EXPECT_LT(mean_difference(shown, played), 6.0);
    EXPECT_EQ(stream_entry(playlist, "v", "codec_name"), "h264");
    if (!c.turned) {
      EXPECT_EQ(video_md5(playlist), video_md5(box.dir() / c.input));
    }
  }
}

}  // namespace
}  // namespace pelmo::test
