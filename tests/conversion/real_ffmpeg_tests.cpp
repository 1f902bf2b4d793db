// Each command with the real FFmpeg, on small media made here with its lavfi
// sources; outputs are checked with ffprobe. The driver runs as a lone copy
// in a temporary folder with FFmpeg linked into "binaries".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver.hpp"
#include "ffmpeg_names.hpp"
#include "mounts.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

// A path in the quoted form of the answers.
std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Makes file with the system's FFmpeg from the given inputs and options;
// FFmpeg's exit status.
int make_media(const std::string& options, const fs::path& file) {
  return std::system(
      (std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin " + options + " " + shell_quote(file.string())).c_str());
}

// The streams of a media file: codec_type, codec_name, profile, width,
// height, pix_fmt and channel_layout of each.
// "-pattern_type none" among the options reads an image name that looks like
// a numbered pattern as that one file.
json probe(const fs::path& file, const std::string& options = "") {
  const auto text =
      capture(std::string(PELMO_FFPROBE) + " -v error " + options +
              " -show_entries stream=codec_type,codec_name,profile,width,height,pix_fmt,channel_layout -of json " +
              shell_quote(file.string()) + " 2>/dev/null");
  const auto parsed = json::parse(text, nullptr, false);
  return parsed.is_discarded() ? json::object() : parsed.value("streams", json::array());
}

bool has_stream(const json& streams, const std::string& type, const std::string& codec) {
  for (const auto& s : streams) {
    if (s.value("codec_type", "") == type && s.value("codec_name", "") == codec) return true;
  }
  return false;
}

// A WebP file's RIFF chunk list holds "ANIM" when it is animated.
bool webp_is_animated(const fs::path& file) {
  const std::string bytes = read_file(file);
  return bytes.size() > 30 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0 &&
         bytes.find("ANIM", 12) != std::string::npos;
}

// What FFmpeg reports decoding every stream of file: "" when all is well.
std::string decode_errors(const fs::path& file) {
  return capture(std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin -i " + shell_quote(file.string()) +
                 " -f null - 2>&1");
}

// The first frame's pixels as an MD5 text, in one pixel format so that
// files of other formats compare.
std::string first_frame_md5(const fs::path& file, const std::string& options = "") {
  return capture(std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin " + options + " -i " +
                 shell_quote(file.string()) + " -frames:v 1 -pix_fmt rgba -f md5 - 2>/dev/null");
}

// The first stream's width or height; 0 when there is none.
int first_stream(const json& streams, const char* key) { return streams.empty() ? 0 : streams[0].value(key, 0); }

const json* stream_of(const json& streams, const std::string& type) {
  for (const auto& s : streams) {
    if (s.value("codec_type", "") == type) return &s;
  }
  return nullptr;
}

// An extended WebP file's canvas width, from its VP8X chunk; 0 for others.
int webp_canvas_width(const fs::path& file) {
  const std::string bytes = read_file(file);
  if (bytes.size() < 30 || bytes.compare(12, 4, "VP8X") != 0) return 0;
  int width = 0;
  for (int i = 26; i >= 24; --i) width = width * 256 + static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return width + 1;
}

class RealFfmpeg : public RealFfmpegSuite<RealFfmpeg> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    return {
        {kVideo,
         "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
         "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest"},
        {"spin.gif", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1"},
        {"still.png", "-f lavfi -i testsrc=size=320x240 -frames:v 1"},
        {"one.gif", "-f lavfi -i testsrc=size=160x120 -frames:v 1"},
        // VP9 in WebM, which MPEG-TS cannot carry; a video of one frame.
        {"vp9.webm", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -c:v libvpx-vp9 -deadline realtime"},
        {"one frame.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1 -c:v libx264 -pix_fmt yuv420p"},
        {"spin.apng", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f apng -plays 0"},
        // Short clips: a plain one, an odd-sized 10-bit 4:4:4 one with sound at a
        // low sample rate, and a 10-bit 4:2:2 one.
        {"short.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 "
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"},
        {"odd444p10.mp4",
         "-f lavfi -i testsrc=size=161x121:rate=25:duration=1 -f lavfi -i sine=duration=1:sample_rate=22050 "
         "-c:v libx264 -preset ultrafast -pix_fmt yuv444p10le -c:a aac -shortest"},
        {"deep422p10.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv422p10le"},
    };
  }

 protected:
  static constexpr const char* kVideo = "my clip \xc3\xa9.mp4";
  const fs::path out = box.dir() / "out put";
};

TEST_F(RealFfmpeg, HlsPlaylistListsEverySegment) {
  const auto run = box.run("convert_to_hls", json{{"inputPath", media(kVideo).string()},
                                                  {"outputFolder", out.string()},
                                                  {"segmentDuration", 1}}
                                                 .dump());
  const fs::path sub = out / "my clip \xc3\xa9";
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value, "Conversion successful! Output: " + sub.string());
  ASSERT_TRUE(fs::exists(sub / "playlist.m3u8"));
  ASSERT_TRUE(fs::exists(sub / "playlist0.ts"));

  std::set<std::string> listed, written;
  std::istringstream playlist(read_file(sub / "playlist.m3u8"));
  for (std::string line; std::getline(playlist, line);) {
    if (!line.empty() && line[0] != '#') listed.insert(line);
  }
  for (const auto& entry : fs::directory_iterator(sub)) {
    if (entry.path().extension() == ".ts") written.insert(entry.path().filename().string());
  }
  EXPECT_GE(written.size(), 2u);
  EXPECT_EQ(listed, written);
  EXPECT_TRUE(has_stream(probe(sub / "playlist0.ts"), "video", "h264"));
}

TEST_F(RealFfmpeg, WebpSequenceIsNumberedStillImages) {
  const auto run = box.run("convert_to_webp", json{{"inputPath", media(kVideo).string()},
                                                   {"outputFolder", out.string()},
                                                   {"fps", 2},
                                                   {"quality", 80}}
                                                  .dump());
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value, "Conversion successful! Output: " + out.string());
  int images = 0;
  for (int i = 1; i <= 6; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "my clip \xc3\xa9_%04d.webp", i);
    if (!fs::exists(out / name)) continue;
    ++images;
    EXPECT_FALSE(webp_is_animated(out / name)) << name;
    const auto streams = probe(out / name);
    EXPECT_TRUE(has_stream(streams, "video", "webp")) << name << streams.dump();
  }
  EXPECT_GE(images, 5);
}

TEST_F(RealFfmpeg, ImageAndGifToWebp) {
  auto run = box.run("convert_image_to_webp",
                     json{{"inputPath", media("still.png").string()}, {"outputFolder", out.string()}, {"quality", 75}}
                         .dump());
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value, "Conversion successful! Output: " + (out / "still.webp").string());
  const auto streams = probe(out / "still.webp");
  ASSERT_TRUE(has_stream(streams, "video", "webp")) << streams.dump();
  EXPECT_EQ(streams[0]["width"], 320);

  run = box.run("convert_gif_to_webp",
                json{{"inputPath", media("spin.gif").string()}, {"outputFolder", out.string()}, {"quality", 75}}.dump());
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value, "Conversion successful! Output: " + (out / "spin.webp").string());
  EXPECT_TRUE(webp_is_animated(out / "spin.webp"));
  EXPECT_EQ(run.out_lines().back(), "GIF conversion completed successfully!");
}

// Every container the page offers, each with encoders it can hold.
TEST_F(RealFfmpeg, EveryOfferedVideoContainer) {
  struct Case {
    std::string format, video, audio;
  };
  const std::vector<Case> cases = {
      {"mp4", "h264", "aac"},         {"avi", "h264", "aac"},      {"mkv", "h264", "aac"},
      {"mov", "h264", "aac"},         {"flv", "h264", "aac"},      {"wmv", "h264", "aac"},
      {"m4v", "h264", "aac"},         {"3gp", "h264", "aac"},      {"webm", "vp9", "opus"},
      {"ogv", "theora", "vorbis"},    {"mpg", "mpeg2video", "mp2"}};
  for (const auto& c : cases) {
    const auto run = box.run("convert_video_format", json{{"inputPath", media("short.mp4").string()},
                                                          {"outputFolder", out.string()},
                                                          {"outputFormat", c.format}}
                                                         .dump());
    EXPECT_TRUE(run.ok) << c.format << ": " << run.value;
    const auto streams = probe(out / ("short." + c.format));
    EXPECT_TRUE(has_stream(streams, "video", c.video)) << c.format << streams.dump();
    EXPECT_TRUE(has_stream(streams, "audio", c.audio)) << c.format << streams.dump();
  }
  // A format FFmpeg has no writer for: FFmpeg's failure and its last lines.
  const auto run = box.run("convert_video_format", json{{"inputPath", media("short.mp4").string()},
                                                        {"outputFolder", out.string()},
                                                        {"outputFormat", "nosuchformat"}}
                                                       .dump());
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.value.starts_with("FFmpeg failed with exit code: Some(")) << run.value;
  const auto details = run.value.find("\n\nError details:\n");
  ASSERT_NE(details, std::string::npos);
  const std::string lines = run.value.substr(details + 17);
  EXPECT_LE(std::count(lines.begin(), lines.end(), '\n'), 19);
  EXPECT_NE(lines.find("nosuchformat"), std::string::npos) << lines;
}

// Odd sizes and deep or full-chroma sources come out as 8-bit 4:2:0 at even
// sizes, in every codec.
TEST_F(RealFfmpeg, ConvertedVideoIsPlayableEverywhere) {
  struct Case {
    std::string input, format, video;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"odd444p10.mp4", "mp4", "h264", 160, 120},       {"odd444p10.mp4", "webm", "vp9", 160, 120},
      {"odd444p10.mp4", "ogv", "theora", 160, 120},     {"odd444p10.mp4", "mpg", "mpeg2video", 160, 120},
      {"deep422p10.mp4", "mkv", "h264", 160, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " to " + c.format);
    const fs::path folder = out / c.format;
    const auto run = box.run("convert_video_format", json{{"inputPath", media(c.input).string()},
                                                          {"outputFolder", folder.string()},
                                                          {"outputFormat", c.format}}
                                                         .dump());
    ASSERT_TRUE(run.ok) << run.value;
    const auto streams = probe(folder / (fs::path(c.input).stem().string() + "." + c.format));
    const json* video = stream_of(streams, "video");
    ASSERT_TRUE(video) << streams.dump();
    EXPECT_EQ(video->value("codec_name", ""), c.video);
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video->value("width", 0), c.width);
    EXPECT_EQ(video->value("height", 0), c.height);
    if (c.video == "h264") {
      EXPECT_EQ(video->value("profile", ""), "High");
    }
  }
}

// The WebM and OGV audio encoders take only the Vorbis channel layouts
// (Opus refuses others, Vorbis would play them on the wrong speakers): other
// layouts, an AC-3 track's "5.1(side)" among them, are turned into the one
// that keeps their channels.
TEST_F(RealFfmpeg, SurroundSoundIntoWebmAndOgv) {
  struct Case {
    std::string input, audio, layout;
  };
  const std::vector<Case> cases = {{"side.mkv", "-c:a ac3", "5.1(side)"},
                                   {"four.mov", "-c:a pcm_s16le", "4.0"},
                                   {"six.mov", "-c:a pcm_s16le", "6.0"},
                                   {"two.mov", "-c:a pcm_s16le", "stereo"}};
  const std::map<std::string, std::string> expected = {
      {"5.1(side)", "5.1"}, {"4.0", "5.0"}, {"6.0", "7.1"}, {"stereo", "stereo"}};
  for (const auto& c : cases) {
    const fs::path input = box.dir() / c.input;
    ASSERT_EQ(make_media("-f lavfi -i testsrc=size=32x24:rate=10:duration=0.2 -f lavfi -i " +
                             shell_quote("sine=duration=0.2,aformat=channel_layouts=" + c.layout) +
                             " -c:v libx264 -preset ultrafast " + c.audio,
                         input),
              0);
    ASSERT_EQ(stream_of(probe(input), "audio")->value("channel_layout", ""), c.layout);
    for (const std::string format : {"webm", "ogv"}) {
      SCOPED_TRACE(c.layout + " to " + format);
      const fs::path output = out / (input.stem().string() + "." + format);
      const auto run =
          box.run("convert_video_format",
                  json{{"inputPath", input.string()}, {"outputFolder", out.string()}, {"outputFormat", format}}.dump());
      EXPECT_TRUE(run.ok) << run.value;
      const json streams = probe(output);
      const json* audio = stream_of(streams, "audio");
      EXPECT_EQ(audio ? audio->value("channel_layout", "") : "no sound", expected.at(c.layout));
      EXPECT_EQ(decode_errors(output), "");
    }
  }
}

// A video too small for its container's codec is scaled up, keeping its
// shape: Theora, as FFmpeg decodes it, needs 18 pixels of width; every
// codec here needs 2 in each direction for 4:2:0.
TEST_F(RealFfmpeg, TinyVideosAreScaledUpToPlay) {
  struct Case {
    std::string size, format;
    int width, height;
  };
  const std::vector<Case> cases = {{"2x2", "ogv", 18, 18},   {"16x16", "ogv", 18, 18}, {"2x64", "ogv", 18, 576},
                                   {"64x2", "ogv", 64, 2},   {"1x1", "mp4", 2, 2},     {"1x1", "mpg", 2, 2},
                                   {"64x1", "webm", 128, 2}, {"2x2", "webm", 2, 2},    {"3x5", "mkv", 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size + " to " + c.format);
    const fs::path input = box.dir() / ("tiny " + c.size + ".mkv");
    if (!fs::exists(input)) {
      const std::string scale = c.size.substr(0, c.size.find('x')) + ":" + c.size.substr(c.size.find('x') + 1);
      ASSERT_EQ(make_media("-f lavfi -i testsrc=size=16x16:rate=10:duration=0.2 -vf scale=" + scale +
                               " -c:v ffv1 -pix_fmt yuv444p",
                           input),
                0);
    }
    const fs::path folder = out / c.format;
    const auto run = box.run(
        "convert_video_format",
        json{{"inputPath", input.string()}, {"outputFolder", folder.string()}, {"outputFormat", c.format}}.dump());
    EXPECT_TRUE(run.ok) << run.value;
    const fs::path output = folder / (input.stem().string() + "." + c.format);
    const json streams = probe(output);
    const json* video = stream_of(streams, "video");
    EXPECT_EQ(video ? video->value("width", 0) : 0, c.width);
    EXPECT_EQ(video ? video->value("height", 0) : 0, c.height);
    EXPECT_EQ(decode_errors(output), "");
  }
}

TEST_F(RealFfmpeg, ImageFormats) {
  struct Case {
    std::string format, codec;
  };
  for (const auto& c : {Case{"webp", "webp"}, Case{"jpg", "mjpeg"}, Case{"png", "png"}, Case{"gif", "gif"},
                        Case{"bmp", "bmp"}, Case{"tiff", "tiff"}, Case{"ico", "bmp"}}) {
    const auto run = box.run("convert_image_format", json{{"inputPath", media("still.png").string()},
                                                          {"outputFolder", (out / c.format).string()},
                                                          {"outputFormat", c.format},
                                                          {"quality", 2}}
                                                         .dump());
    EXPECT_TRUE(run.ok) << c.format << ": " << run.value;
    EXPECT_TRUE(has_stream(probe(out / c.format / ("still." + c.format)), "video", c.codec)) << c.format;
  }
  // Icons fit in 256x256 with the image's aspect; smaller images keep their size.
  const json ico = probe(out / "ico" / "still.ico");
  EXPECT_EQ(first_stream(ico, "width"), 256) << ico.dump();
  EXPECT_EQ(first_stream(ico, "height"), 192) << ico.dump();
  const auto small = box.run("convert_image_format", json{{"inputPath", media("one.gif").string()},
                                                          {"outputFolder", (out / "ico").string()},
                                                          {"outputFormat", "ico"},
                                                          {"quality", 2}}
                                                         .dump());
  ASSERT_TRUE(small.ok) << small.value;
  EXPECT_EQ(first_stream(probe(out / "ico" / "one.ico"), "width"), 160);

  // An icon from an image of any pixel format, its pixels kept.
  for (const std::string format : {"gray", "gray16be", "monob", "ya8", "ya16be", "rgb48be", "rgba64be", "pal8"}) {
    SCOPED_TRACE(format);
    const fs::path input = box.dir() / (format + ".png");
    ASSERT_EQ(make_media("-f lavfi -i testsrc=size=32x24 -frames:v 1 -pix_fmt " + format, input), 0);
    const fs::path folder = out / ("ico-" + format);
    const json call = {
        {"inputPath", input.string()}, {"outputFolder", folder.string()}, {"outputFormat", "ico"}, {"quality", 2}};
    const auto run = box.run("convert_image_format", call.dump());
    EXPECT_TRUE(run.ok) << run.value;
    EXPECT_TRUE(has_stream(probe(folder / (format + ".ico")), "video", "bmp"));
    EXPECT_EQ(first_frame_md5(folder / (format + ".ico")), first_frame_md5(input));
  }

  // FFmpeg has no SVG writer: refused before anything is written.
  const fs::path svg = out / "svg";
  auto refused = box.run("convert_image_format", json{{"inputPath", media("still.png").string()},
                                                      {"outputFolder", svg.string()},
                                                      {"outputFormat", "svg"},
                                                      {"quality", 2}}
                                                     .dump());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Conversion failed: FFmpeg cannot write SVG images");
  EXPECT_FALSE(fs::exists(svg));

  const auto run = box.run("convert_image_format", json{{"inputPath", media("still.png").string()},
                                                        {"outputFolder", out.string()},
                                                        {"outputFormat", "nosuchformat"},
                                                        {"quality", 2}}
                                                       .dump());
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.value.find("\n\nError details:\n"), std::string::npos) << run.value;
}

// An icon fits in 256x256 with the image's shape and keeps every side at
// least a pixel, however long the image; smaller images keep their size.
TEST_F(RealFfmpeg, IconsFitWithEverySideKept) {
  struct Case {
    std::string size;
    int width, height;
  };
  const std::vector<Case> cases = {{"1x1000", 1, 256},    {"3000x1", 256, 1},  {"1x1", 1, 1},        {"257x1", 256, 1},
                                   {"300x200", 256, 171}, {"100x50", 100, 50}, {"256x256", 256, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path input = box.dir() / (c.size + ".png");
    ASSERT_EQ(make_media("-f lavfi -i testsrc=size=" + c.size + " -frames:v 1", input), 0);
    const fs::path folder = out / c.size;
    const auto run = box.run(
        "convert_image_format",
        json{{"inputPath", input.string()}, {"outputFolder", folder.string()}, {"outputFormat", "ico"}, {"quality", 2}}
            .dump());
    EXPECT_TRUE(run.ok) << run.value;
    const fs::path icon = folder / (c.size + ".ico");
    const json streams = probe(icon);
    EXPECT_EQ(first_stream(streams, "width"), c.width) << streams.dump();
    EXPECT_EQ(first_stream(streams, "height"), c.height) << streams.dump();
    EXPECT_EQ(decode_errors(icon), "");
  }
}

// FFmpeg cannot decode an animated WebP: both image commands refuse one, told
// by its content, before anything is written. Still WebPs convert.
TEST_F(RealFfmpeg, AnimatedWebpInputIsRefused) {
  const fs::path in = box.dir();
  const std::string still = "-f lavfi -i testsrc=size=64x64 -frames:v 1 -c:v libwebp";
  ASSERT_EQ(make_media("-f lavfi -i testsrc=size=64x64:rate=5:duration=1 -c:v libwebp_anim -loop 0", in / "anim.webp"),
            0);
  fs::copy_file(in / "anim.webp", in / "anim named.png");
  ASSERT_EQ(make_media(still, in / "lossy.webp"), 0);
  ASSERT_EQ(make_media(still + " -lossless 1", in / "lossless.webp"), 0);
  ASSERT_EQ(
      make_media("-f lavfi -i color=c=red@0.5:size=64x64,format=rgba -frames:v 1 -c:v libwebp", in / "alpha.webp"), 0);
  ASSERT_TRUE(webp_is_animated(in / "anim.webp"));
  ASSERT_EQ(webp_canvas_width(in / "alpha.webp"), 64);  // extended, not animated

  struct Call {
    std::string command;
    json options;
    std::string extension;
  };
  const std::vector<Call> calls = {{"convert_image_to_webp", json{{"quality", 75}}, ".webp"},
                                   {"convert_image_format", json{{"outputFormat", "png"}, {"quality", 75}}, ".png"}};
  for (const auto& call : calls) {
    auto run = [&](const std::string& name, const fs::path& folder) {
      json args = call.options;
      args["inputPath"] = (in / name).string();
      args["outputFolder"] = folder.string();
      return box.run(call.command, args.dump());
    };
    for (const std::string name : {"anim.webp", "anim named.png"}) {
      SCOPED_TRACE(call.command + " " + name);
      const fs::path folder = out / "refused";
      const auto refused = run(name, folder);
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.value, "Conversion failed: FFmpeg cannot read animated WebP images");
      EXPECT_FALSE(fs::exists(folder));
    }
    for (const std::string name : {"lossy.webp", "lossless.webp", "alpha.webp"}) {
      SCOPED_TRACE(call.command + " " + name);
      const fs::path folder = out / call.command;
      const auto converted = run(name, folder);
      EXPECT_TRUE(converted.ok) << converted.value;
      EXPECT_EQ(first_stream(probe(folder / (fs::path(name).stem().string() + call.extension)), "width"), 64);
    }
  }
}

// Names with "%" or with a colon: every output lands under its literal name.
TEST_F(RealFfmpeg, OutputsLandUnderTheirLiteralNames) {
  const fs::path work = box.dir();
  fs::copy_file(media(kVideo), work / "Sale 50% off.mp4");
  fs::copy_file(media(kVideo), work / "a:b.mp4");
  fs::copy_file(media("spin.gif"), work / "spin%03d.gif");
  fs::copy_file(media("one.gif"), work / "one%03d.gif");
  fs::copy_file(media("still.png"), work / "http:still.png");
  auto run = [&](const std::string& name, const json& call) {
    Sandbox::Options options;
    options.cwd = work;
    return box.run(name, call.dump(), options);
  };

  const fs::path percent = out / "100% done";
  auto answer = run("convert_to_webp", {{"inputPath", (work / "Sale 50% off.mp4").string()},
                                        {"outputFolder", percent.string()}, {"fps", 1}, {"quality", 50}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(fs::exists(percent / "Sale 50% off_0001.webp"));
  EXPECT_TRUE(fs::exists(percent / "Sale 50% off_0003.webp"));
  EXPECT_FALSE(webp_is_animated(percent / "Sale 50% off_0001.webp"));

  // One output file whose name reads as a numbered pattern.
  const fs::path single = out / "single";
  answer = run("convert_gif_to_webp", {{"inputPath", (work / "spin%03d.gif").string()},
                                       {"outputFolder", single.string()}, {"quality", 50}});
  EXPECT_EQ(answer.value, "Conversion successful! Output: " + (single / "spin%03d.webp").string());
  EXPECT_TRUE(webp_is_animated(single / "spin%03d.webp"));
  EXPECT_FALSE(fs::exists(single / "spin001.webp"));

  answer = run("convert_image_format", {{"inputPath", (work / "one%03d.gif").string()},
                                        {"outputFolder", single.string()}, {"outputFormat", "png"}, {"quality", 5}});
  EXPECT_EQ(answer.value, "Conversion successful! Output: " + (single / "one%03d.png").string());
  EXPECT_TRUE(read_file(single / "one%03d.png").starts_with("\x89PNG"));  // ffprobe would read a pattern
  EXPECT_FALSE(fs::exists(single / "one001.png"));

  // The image writer numbers every "%d" of the whole path it is given,
  // folders included: each of these is still written under its own name.
  fs::copy_file(media("still.png"), work / "%d%d.png");
  fs::copy_file(media("still.png"), work / "%d.png");
  struct Numbered {
    std::string input;
    fs::path folder;
    std::string written, numbered;
  };
  for (const auto& c :
       {Numbered{"%d%d.png", single, "%d%d.png", "11.png"}, Numbered{"%d.png", out / "d%d", "%d.png", "1.png"},
        Numbered{"%d%d.png", out / "e%03d", "%d%d.png", "11.png"}}) {
    SCOPED_TRACE(c.input + " into " + c.folder.string());
    answer = run("convert_image_format", {{"inputPath", (work / c.input).string()},
                                          {"outputFolder", c.folder.string()},
                                          {"outputFormat", "png"},
                                          {"quality", 5}});
    EXPECT_EQ(answer.value, "Conversion successful! Output: " + (c.folder / c.written).string());
    EXPECT_TRUE(read_file(c.folder / c.written).starts_with("\x89PNG"));
    EXPECT_FALSE(fs::exists(c.folder / c.numbered));
  }

  // The HLS writer would rewrite "%d" and "%v" in these folder names.
  const fs::path hls = out / "a%d b%v" / "Sale 50% off";
  answer = run("convert_to_hls", {{"inputPath", "Sale 50% off.mp4"}, {"outputFolder", (out / "a%d b%v").string()},
                                  {"segmentDuration", 1}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "Conversion successful! Output: " + hls.string());
  EXPECT_NE(read_file(hls / "playlist.m3u8").find("\nplaylist0.ts\n"), std::string::npos);
  EXPECT_TRUE(has_stream(probe(hls / "playlist0.ts"), "video", "h264"));
  EXPECT_FALSE(fs::exists(out / "a0 b0"));

  // Relative names that read like protocol addresses.
  answer = run("convert_image_to_webp", {{"inputPath", "http:still.png"}, {"outputFolder", "pipe:out"}, {"quality", 50}});
  EXPECT_EQ(answer.value, "Conversion successful! Output: pipe:out/http:still.webp");
  EXPECT_TRUE(has_stream(probe(work / "pipe:out" / "http:still.webp"), "video", "webp"));
  answer = run("convert_to_hls", {{"inputPath", "a:b.mp4"}, {"outputFolder", "tcp:x"}, {"segmentDuration", 1}});
  EXPECT_EQ(answer.value, "Conversion successful! Output: tcp:x/a:b");
  EXPECT_TRUE(fs::exists(work / "tcp:x" / "a:b" / "playlist0.ts"));
}

// An input name that reads as a numbered pattern, of each kind the image
// views take that FFmpeg can make: every one is read as the file it names.
TEST_F(RealFfmpeg, InputsNamedLikePatternsAreReadAsNamed) {
  const fs::path work = box.dir() / "in";
  fs::create_directories(work);
  const std::string make =
      std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin -f lavfi -i testsrc=size=160x120 -frames:v 1 ";
  const std::string stem = "100%d done";
  const std::string literal = "-pattern_type none";
  auto run = [&](const std::string& name, const json& call) {
    Sandbox::Options options;
    options.cwd = work;
    return box.run(name, call.dump(), options);
  };
  // A PNG file's width, from its header; 0 for anything else.
  auto png_width = [](const fs::path& file) {
    const std::string bytes = read_file(file);
    if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n")) return 0;
    int width = 0;
    for (int i = 16; i < 20; ++i) width = width * 256 + static_cast<unsigned char>(bytes[i]);
    return width;
  };

  for (const std::string kind : {"png", "jpg", "jpeg", "bmp", "tiff", "tif", "webp", "ico", "sun"}) {
    SCOPED_TRACE(kind);
    const fs::path made = work / ("made." + kind);
    ASSERT_EQ(std::system((make + shell_quote(made.string())).c_str()), 0);
    const fs::path input = work / (stem + "." + kind);
    fs::rename(made, input);
    const fs::path folder = out / kind;

    auto answer = run("convert_image_to_webp",
                      {{"inputPath", input.string()}, {"outputFolder", folder.string()}, {"quality", 75}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, "Conversion successful! Output: " + (folder / (stem + ".webp")).string());
    const auto streams = probe(folder / (stem + ".webp"), literal);
    ASSERT_TRUE(has_stream(streams, "video", "webp")) << streams.dump();
    EXPECT_EQ(streams[0]["width"], 160);

    answer = run(
        "convert_image_format",
        {{"inputPath", input.string()}, {"outputFolder", folder.string()}, {"outputFormat", "png"}, {"quality", 75}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(png_width(folder / (stem + ".png")), 160);
  }

  fs::copy_file(media("spin.gif"), work / (stem + ".gif"));
  auto answer =
      run("convert_gif_to_webp",
          {{"inputPath", (work / (stem + ".gif")).string()}, {"outputFolder", out.string()}, {"quality", 75}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(webp_is_animated(out / (stem + ".webp")));
  // A relative name, handed over as "file:...".
  answer =
      run("convert_image_format",
          {{"inputPath", stem + ".gif"}, {"outputFolder", out.string()}, {"outputFormat", "png"}, {"quality", 75}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(png_width(out / (stem + ".png")), 160);
}

// The text of every null-terminated run of bytes in file that ends in up to
// kLongest letters, digits or "-", and each shorter end of it: whatever
// short lower-case names a program's tables can point at.
std::set<std::string> name_candidates(const fs::path& file) {
  constexpr std::size_t kLongest = 12;
  auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  const std::string bytes = read_file(file);
  std::set<std::string> names;
  for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', end + 1)) {
    for (std::size_t start = end; start > 0 && end - start < kLongest && name_char(bytes[start - 1]);) {
      --start;
      if (bytes[start] != '-') names.insert(bytes.substr(start, end - start));
    }
  }
  return names;
}

// Runs program with args (no shell: the list may be longer than one
// argument may be), both output streams into one file; returns its text.
std::string run_to_text(const std::string& program, const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> text{program};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(text.size() + 1);
  for (auto& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  return read_file(log);
}

// The image-sequence reader's extensions are those the installed FFmpeg
// claims by name. Candidates are the short names in FFmpeg's format library
// (its table of image extensions among them) and the app's own list; FFmpeg
// opens "x%d.EXT" of each in one run, and names the reader it took.
TEST_F(RealFfmpeg, ImageReaderExtensionsAreThoseFfmpegClaims) {
  const std::string libraries = capture("ldd " + std::string(PELMO_SYSTEM_FFMPEG));
  const auto at = libraries.find("libavformat.so");
  ASSERT_NE(at, std::string::npos) << libraries;
  const auto from = libraries.find("=> ", at) + 3;
  const fs::path library = libraries.substr(from, libraries.find(' ', from) - from);
  std::set<std::string> candidates = name_candidates(library);
  ASSERT_GT(candidates.size(), 1000u) << library;
  for (const auto extension : conversion::image_reader_extensions()) candidates.emplace(extension);

  // Every name exists, as does the first file of its pattern: where the
  // image reader does not claim a name, another reader opens it by content.
  const fs::path dir = box.dir() / "names";
  fs::create_directories(dir);
  const fs::path frame = dir / "frame.y4m";
  ASSERT_EQ(make_media("-f lavfi -i testsrc=size=16x16 -frames:v 1 -pix_fmt yuv420p -f yuv4mpegpipe", frame), 0);
  for (const auto& name : candidates) {
    fs::create_hard_link(frame, dir / ("x%d." + name));
    fs::create_hard_link(frame, dir / ("x1." + name));
  }
  // A name no reader opens ends FFmpeg's run: it counts as unclaimed and
  // the run goes on from the next one.
  std::set<std::string> claimed;
  std::vector<std::string> left(candidates.begin(), candidates.end());
  for (int unopened = 0; !left.empty(); ++unopened) {
    ASSERT_LT(unopened, 20) << "FFmpeg opens few of the names: " << read_file(box.dir() / "names.log");
    std::vector<std::string> args{"-hide_banner", "-nostdin"};
    for (const auto& name : left)
      args.insert(args.end(), {"-find_stream_info", "0", "-i", (dir / ("x%d." + name)).string()});
    std::istringstream lines(run_to_text(PELMO_SYSTEM_FFMPEG, args, box.dir() / "names.log"));
    std::size_t opened = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("Input #")) continue;
      if (line.find(", image2, from '") != std::string::npos) claimed.insert(left[opened]);
      ++opened;
    }
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min(opened + 1, left.size())));
  }

  std::string wrong;
  for (const auto& name : candidates) {
    const bool ffmpeg = claimed.contains(name);
    if (conversion::image_reader_claims((dir / ("x%d." + name)).string()) != ffmpeg) {
      wrong += (ffmpeg ? " +" : " -") + name;
    }
  }
  EXPECT_EQ(wrong, "") << "+ claimed by FFmpeg only, - by the app only";
  EXPECT_GT(claimed.size(), 50u);
}

// An animation into a format that holds one image gives its first frame,
// whatever the input's name; animated formats keep every frame.
TEST_F(RealFfmpeg, AnimationsToSingleImages) {
  const fs::path work = box.dir() / "in";
  fs::create_directories(work);
  fs::copy_file(media("spin.gif"), work / "spin%d.gif");
  struct Case {
    fs::path input;
    std::string format;
  };
  const std::vector<Case> cases = {
      {media("spin.gif"), "png"},  {media("spin.gif"), "jpg"},  {media("spin.gif"), "bmp"},
      {media("spin.gif"), "tiff"}, {media("spin.apng"), "png"}, {media("spin.apng"), "jpg"},
      {work / "spin%d.gif", "png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.filename().string() + " to " + c.format);
    const fs::path folder = out / std::to_string(&c - cases.data());
    const auto run = box.run("convert_image_format", json{{"inputPath", c.input.string()},
                                                          {"outputFolder", folder.string()},
                                                          {"outputFormat", c.format},
                                                          {"quality", 90}}
                                                         .dump());
    ASSERT_TRUE(run.ok) << run.value;
    const fs::path written = folder / (c.input.stem().string() + "." + c.format);
    if (c.format == "png") {
      // Only the image reader takes the option, and it claims only the name with "%d".
      const bool pattern = written.filename().string().find('%') != std::string::npos;
      EXPECT_EQ(first_frame_md5(written, pattern ? "-pattern_type none" : ""), first_frame_md5(c.input));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  const auto run = box.run("convert_image_format", json{{"inputPath", media("spin.gif").string()},
                                                        {"outputFolder", out.string()},
                                                        {"outputFormat", "webp"},
                                                        {"quality", 75}}
                                                       .dump());
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_TRUE(webp_is_animated(out / "spin.webp"));
}

// Names in which FFmpeg's image reader would see wildcards: each input is
// read as the file it names, never as a smaller decoy beside it.
TEST_F(RealFfmpeg, InputsNamedLikeWildcardsAreReadAsNamed) {
  const fs::path work = box.dir() / "in";
  auto make = [&](const fs::path& path, const std::string& size, const std::string& options = "-frames:v 1") {
    fs::create_directories(path.parent_path());
    const fs::path made = path.parent_path() / ("made" + path.extension().string());
    ASSERT_EQ(std::system((std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin -f lavfi -i testsrc=size=" + size +
                           ":rate=10:duration=1 " + options + " " + shell_quote(made.string()))
                              .c_str()),
              0);
    fs::rename(made, path);
  };
  struct Case {
    std::string input;
    std::vector<std::string> decoys;
  };
  const std::vector<Case> cases = {
      {"a%?.png", {"a1.png"}},
      {"b%*c.png", {"bxc.png", "b1c.png"}},
      {"sale%*/pic.png", {"sale 2/pic.png"}},
      {"d?%%d.png", {"d?%d.png"}},
      {"e%[1].jpg", {"e1.jpg"}},
      {"f%{1}.webp", {"f1.webp"}},
  };
  auto run = [&](const std::string& name, const json& call) {
    Sandbox::Options options;
    options.cwd = work;
    return box.run(name, call.dump(), options);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    make(work / c.input, "160x120");
    for (const auto& decoy : c.decoys) make(work / decoy, "64x48");
    const fs::path folder = out / std::to_string(&c - cases.data());
    const std::string stem = fs::path(c.input).stem().string();

    auto answer = run("convert_image_to_webp",
                      {{"inputPath", (work / c.input).string()}, {"outputFolder", folder.string()}, {"quality", 75}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(first_stream(probe(folder / (stem + ".webp"), "-pattern_type none"), "width"), 160);
    EXPECT_FALSE(webp_is_animated(folder / (stem + ".webp")));

    // A relative name too, handed over as "file:...".
    answer = run("convert_image_format",
                 {{"inputPath", c.input}, {"outputFolder", folder.string()}, {"outputFormat", "png"}, {"quality", 75}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(first_stream(probe(folder / (stem + ".png"), "-pattern_type none"), "width"), 160);
  }

  // GIF has its own reader, which opens such a name as it is.
  make(work / "g%?.gif", "160x120", "");
  make(work / "g1.gif", "64x48", "");
  const auto answer = run("convert_gif_to_webp",
                          {{"inputPath", (work / "g%?.gif").string()}, {"outputFolder", out.string()}, {"quality", 75}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(webp_is_animated(out / "g%?.webp"));
  EXPECT_EQ(webp_canvas_width(out / "g%?.webp"), 160);
}

// FFmpeg quotes the output path in a warning; failure texts in a name are
// no failure.
TEST_F(RealFfmpeg, FailureTextsInPathsAreNoFailure) {
  const fs::path work = box.dir() / "in";
  fs::create_directories(work);
  fs::copy_file(media("still.png"), work / "No space left on device.png");
  const fs::path folder = out / "Error closing file";
  const auto run = box.run("convert_image_format", json{{"inputPath", (work / "No space left on device.png").string()},
                                                        {"outputFolder", folder.string()},
                                                        {"outputFormat", "jpg"},
                                                        {"quality", 75}}
                                                       .dump());
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_TRUE(has_stream(probe(folder / "No space left on device.jpg"), "video", "mjpeg"));
}

// FFmpeg exits with 0 here, but what it wrote is of no use.
TEST_F(RealFfmpeg, UselessOutputIsAFailure) {
  auto run = box.run("convert_to_hls", json{{"inputPath", media("vp9.webm").string()},
                                            {"outputFolder", out.string()}, {"segmentDuration", 1}}
                                           .dump());
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.value.starts_with("Conversion failed: the codec vp9 cannot be copied into HLS (MPEG-TS) "
                                    "segments\n\nError details:\n"))
      << run.value;

  run = box.run("convert_to_webp", json{{"inputPath", media("one frame.mp4").string()},
                                        {"outputFolder", out.string()}, {"fps", 10}, {"quality", 80}}
                                       .dump());
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.value.starts_with("Conversion failed: no image was written: \"" + out.string() +
                                    "/one frame_0001.webp\" is missing\n\nError details:\n"))
      << run.value;
  EXPECT_NE(run.value.find("Output file is empty, nothing was encoded"), std::string::npos);
}

// FFmpeg exits with 0 on a full disk, silently for HLS: the reason names the
// full disk, not an earlier output of the same name, nor the hidden folder.
TEST_F(RealFfmpeg, FullDiskIsTheReason) {
  const SmallDisk disk(box.dir() / "disk", "512k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why_not();
  const fs::path folder = box.dir() / "disk" / "out";
  const json hls = {
      {"inputPath", media("short.mp4").string()}, {"outputFolder", folder.string()}, {"segmentDuration", 1}};
  auto run = box.run("convert_to_hls", hls.dump());
  ASSERT_TRUE(run.ok) << run.value;
  const std::string playlist = read_file(folder / "short" / "playlist.m3u8");
  disk.fill();

  const std::string full = ": No space left on device (os error 28)";
  run = box.run("convert_to_hls", hls.dump());
  EXPECT_TRUE(run.value.starts_with("Conversion failed: the disk is full: could not write " + quoted(folder / "short") +
                                    full + "\n\nError details:\n"))
      << run.value;
  EXPECT_EQ(read_file(folder / "short" / "playlist.m3u8"), playlist);

  run = box.run(
      "convert_image_to_webp",
      json{{"inputPath", media("still.png").string()}, {"outputFolder", folder.string()}, {"quality", 75}}.dump());
  EXPECT_TRUE(run.value.starts_with("Conversion failed: the disk is full: could not write " +
                                    quoted(folder / "still.webp") + full + "\n\nError details:\n"))
      << run.value;
  EXPECT_EQ(run.value.find(".pelmotravine-partial-"), std::string::npos) << run.value;
  EXPECT_FALSE(fs::exists(folder / "still.webp"));
}

TEST_F(RealFfmpeg, HigherJpegQualityIsBetter) {
  std::uintmax_t sizes[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path folder = out / std::to_string(i);
    const auto run = box.run("convert_image_format", json{{"inputPath", media("still.png").string()},
                                                          {"outputFolder", folder.string()},
                                                          {"outputFormat", "jpg"},
                                                          {"quality", i == 0 ? 1 : 100}}
                                                         .dump());
    ASSERT_TRUE(run.ok) << run.value;
    sizes[i] = fs::file_size(folder / "still.jpg");
  }
  EXPECT_GT(sizes[1], 2 * sizes[0]);
}

// An existing output is refused before FFmpeg starts; one made while FFmpeg
// runs is refused when the output would move into place. Either stays byte
// for byte.
TEST_F(RealFfmpeg, ExistingOutputIsNeverOverwritten) {
  fs::create_directories(out);
  std::ofstream(out / "still.webp") << "keep me";
  // The driver's own standard input is readable and says yes: FFmpeg must not see it.
  Sandbox::Options options;
  options.stdin_path = box.script("y\ny\n");
  const json call = {{"inputPath", media("still.png").string()}, {"outputFolder", out.string()}, {"quality", 75}};
  auto run = box.run("convert_image_to_webp", call.dump(), options);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value, "Conversion failed: the output file \"" + (out / "still.webp").string() + "\" already exists");
  EXPECT_EQ(read_file(out / "still.webp"), "keep me");

  // FFmpeg reads its input from a pipe that is fed only once the output has
  // been made under the name it will have.
  const fs::path pipe = box.dir() / "fed.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const json piped = {{"inputPath", pipe.string()}, {"outputFolder", out.string()}, {"quality", 75}};
  auto answer = std::async(std::launch::async, [&] { return box.run("convert_image_to_webp", piped.dump()); });
  int fd = -1;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2); fd < 0;) {
    fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails until FFmpeg opens it
    ASSERT_TRUE(fd >= 0 || errno == ENXIO) << std::strerror(errno);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "FFmpeg never opened its input";
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ofstream(out / "fed.webp") << "made meanwhile";
  const std::string png = read_file(media("still.png"));
  ::fcntl(fd, F_SETFL, 0);
  ASSERT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
  ::close(fd);
  run = answer.get();
  EXPECT_EQ(run.value, "Conversion failed: the output file \"" + (out / "fed.webp").string() + "\" already exists");
  EXPECT_EQ(read_file(out / "fed.webp"), "made meanwhile");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

// FFmpeg fails after creating its output (a corrupt image: an empty WebP
// file), or exits with 0 having written segments that are of no use: nothing
// is left, and the same conversion runs again once its input is sound.
TEST_F(RealFfmpeg, FailedConversionLeavesNothingAndRetryWorks) {
  const fs::path picture = box.dir() / "picture.png";
  std::string bytes = read_file(media("still.png"));
  const auto data = bytes.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(data) + 14, 200, 'U');
  std::ofstream(picture, std::ios::binary) << bytes;
  const json call = {{"inputPath", picture.string()}, {"outputFolder", out.string()}, {"quality", 75}};
  auto run = box.run("convert_image_to_webp", call.dump());
  EXPECT_TRUE(run.value.starts_with("FFmpeg failed with exit code: Some(1)\n\nError details:\n")) << run.value;
  EXPECT_TRUE(fs::is_empty(out));

  fs::copy_file(media("still.png"), picture, fs::copy_options::overwrite_existing);
  run = box.run("convert_image_to_webp", call.dump());
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_TRUE(has_stream(probe(out / "picture.webp"), "video", "webp"));

  // The HLS subfolder was made for this conversion: it goes too.
  run = box.run("convert_to_hls", json{{"inputPath", media("vp9.webm").string()},
                                       {"outputFolder", out.string()}, {"segmentDuration", 1}}
                                      .dump());
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// Symbolic links at the names of HLS segments and sequence images are
// replaced by the new files; what they point at stays as it was, and a
// dangling one's target is not made.
TEST_F(RealFfmpeg, LinksAtSegmentAndImageNamesAreReplacedNotFollowed) {
  const fs::path elsewhere = box.dir() / "elsewhere";
  const fs::path sub = out / "my clip \xc3\xa9";
  fs::create_directories(elsewhere);
  fs::create_directories(sub);
  std::ofstream(elsewhere / "victim.ts") << "keep me";
  std::ofstream(elsewhere / "victim.webp") << "keep me too";
  fs::create_symlink(elsewhere / "victim.ts", sub / "playlist0.ts");
  fs::create_symlink(elsewhere / "made.ts", sub / "playlist1.ts");
  fs::create_symlink(elsewhere / "victim.webp", out / "my clip \xc3\xa9_0001.webp");

  auto run = box.run("convert_to_hls", json{{"inputPath", media(kVideo).string()},
                                            {"outputFolder", out.string()}, {"segmentDuration", 1}}
                                           .dump());
  ASSERT_TRUE(run.ok) << run.value;
  run = box.run("convert_to_webp", json{{"inputPath", media(kVideo).string()},
                                        {"outputFolder", out.string()}, {"fps", 1}, {"quality", 50}}
                                       .dump());
  ASSERT_TRUE(run.ok) << run.value;

  EXPECT_EQ(read_file(elsewhere / "victim.ts"), "keep me");
  EXPECT_EQ(read_file(elsewhere / "victim.webp"), "keep me too");
  EXPECT_FALSE(fs::exists(elsewhere / "made.ts"));
  for (const fs::path& written : {sub / "playlist0.ts", sub / "playlist1.ts", out / "my clip \xc3\xa9_0001.webp"}) {
    EXPECT_FALSE(fs::is_symlink(written)) << written;
  }
  EXPECT_TRUE(has_stream(probe(sub / "playlist1.ts"), "video", "h264"));
  EXPECT_TRUE(has_stream(probe(out / "my clip \xc3\xa9_0001.webp"), "video", "webp"));
}

TEST_F(RealFfmpeg, MissingInputIsFfmpegsFailure) {
  const auto run = box.run("convert_image_to_webp",
                           json{{"inputPath", (box.dir() / "absent.png").string()}, {"outputFolder", out.string()}, {"quality", 75}}
                               .dump());
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.value.find("No such file or directory"), std::string::npos) << run.value;
}

}  // namespace
}  // namespace pelmo::test
