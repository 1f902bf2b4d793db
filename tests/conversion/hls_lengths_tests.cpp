// HLS playlists state each segment's real length: the playlist rewrite on its
// own, the MPEG-TS reader on segments the real FFmpeg wrote, and whole
// conversions of videos whose frame rate varies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver.hpp"
#include "hls_lengths.hpp"
#include "real_media.hpp"
#include "ts_times.hpp"

namespace pelmo::conversion {
namespace {

// Builds a playlist text whose segments are named playlist0.ts, playlist1.ts and so on, with `end`
// after every line so CR LF files can be tested. For example, ({"4.000000"}, "4") gives the header
// lines, "#EXTINF:4.000000,", "playlist0.ts" and "#EXT-X-ENDLIST".
std::string playlist_of(const std::vector<std::string>& lengths, const std::string& target,
                        const std::string& end = "\n") {
  std::string text = "#EXTM3U" + end + "#EXT-X-VERSION:3" + end + "#EXT-X-TARGETDURATION:" + target + end +
                     "#EXT-X-MEDIA-SEQUENCE:0" + end;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    text += "#EXTINF:" + lengths[i] + "," + end + "playlist" + std::to_string(i) + ".ts" + end;
  }
  return text + "#EXT-X-ENDLIST" + end;
}

// The expected result is nullopt when every written length is within `frame` of the measured one
// and the rounded target still fits. In the first case, 4.03 and 1.93 differ from 4.0 and 1.96 by
// 0.03, which is under 0.04. Otherwise the text is rewritten with the measured lengths and a
// target recomputed from them. In "one too long" the target drops from 6 to 4, and in "too small a
// target" 4.6 rounds to 5, so the lengths are right but the text still changes.
TEST(HlsPlaylistLengths, StatesTheMeasuredLengthsOnlyWhereTheyDiffer) {
  struct Case {
    const char* what;
    std::string written;
    std::vector<double> measured;
    double frame;
    std::optional<std::string> restated;  // none: left byte for byte
  };
  // clang-format off
  const Case cases[] = {
      {"right to within a frame", playlist_of({"4.000000", "4.000000", "1.960000"}, "4"), {4.0, 4.03, 1.93}, 0.04,
       std::nullopt},
      {"a gap left out", playlist_of({"4.000000"}, "4"), {9.938}, 0.04, playlist_of({"9.938000"}, "10")},
      {"the last one short", playlist_of({"4.000000", "4.000000", "0.800000"}, "4"), {4.0, 4.0, 1.938}, 0.1,
       playlist_of({"4.000000", "4.000000", "1.938000"}, "4")},
      {"one too long", playlist_of({"6.000000", "2.000000"}, "6"), {4.0, 4.0}, 0.04,
       playlist_of({"4.000000", "4.000000"}, "4")},
      // Rounded to the nearest: 4.5 and more need 5.
      {"rounds up from the half", playlist_of({"4.000000", "1.000000"}, "4"), {4.5, 1.0}, 0.04,
       playlist_of({"4.500000", "1.000000"}, "5")},
      {"rounds down below the half", playlist_of({"4.000000", "1.000000"}, "4"), {4.49, 1.0}, 0.04,
       playlist_of({"4.490000", "1.000000"}, "4")},
      {"right lengths, too small a target", playlist_of({"4.600000"}, "4"), {4.6}, 0.04,
       playlist_of({"4.600000"}, "5")},
      {"lines ended by CR LF", playlist_of({"4.000000"}, "4", "\r\n"), {5.2}, 0.04,
       playlist_of({"5.200000"}, "5", "\r\n")},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The success value is itself optional: nullopt leaves the playlist untouched, and a string is
    // the rewritten text.
    const auto restated = restated_playlist(c.written, c.measured, c.frame);
    ASSERT_TRUE(restated) << restated.error().text;
    EXPECT_EQ(*restated, c.restated);
  }
}

// Refusals come from a mismatched segment count, a missing target tag or a length strtod-style
// reading cannot parse. Each one is reported as text rather than rewritten.
TEST(HlsPlaylistLengths, LengthsThatDoNotFitThePlaylistAreRefused) {
  struct Case {
    const char* what;
    std::string written;
    std::vector<double> measured;
    std::string error;
  };
  const Case cases[] = {
      {"more segments", playlist_of({"4.000000", "4.000000"}, "4"), {4.0}, "it lists more segments than were measured"},
      {"fewer segments", playlist_of({"4.000000"}, "4"), {4.0, 4.0}, "it lists fewer segments than were measured"},
      {"no target duration", "#EXTM3U\n#EXTINF:4.0,\na.ts\n", {9.0}, "it states no target duration"},
      {"an unreadable length", playlist_of({"four"}, "4"), {4.0}, "a segment's length cannot be read"},
  };
  for (const auto& c : cases) {
    // The frame tolerance is fixed because every case here is expected to fail before lengths are
    // compared.
    const auto restated = restated_playlist(c.written, c.measured, 0.04);
    ASSERT_FALSE(restated) << c.what;
    EXPECT_EQ(restated.error().text, c.error) << c.what;
  }
}

// The MPEG-TS clock is 33 bits, so it wraps at 2^33 ticks. Going from 1800 ticks before the wrap
// to 1800 after counts forward 3600 ticks, and the reverse order gives -3600. On the 90 kHz clock,
// 3600 ticks is one 25 fps frame.
TEST(HlsPlaylistLengths, TimesAreTakenAcrossTheClocksWrap) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 33;
  EXPECT_EQ(ts_difference(1000, 4600), 3600);
  EXPECT_EQ(ts_difference(4600, 1000), -3600);
  EXPECT_EQ(ts_difference(kWrap - 1800, 1800), 3600);
  EXPECT_EQ(ts_difference(1800, kWrap - 1800), -3600);
}

}  // namespace
}  // namespace pelmo::conversion

namespace pelmo::test {
namespace {

using nlohmann::json;

// The -y option lets each case overwrite the segment left by the previous one. The -nostdin option
// keeps std::system runs from waiting on input.
const std::string kFfmpeg = std::string(PELMO_SYSTEM_FFMPEG) + " -v error -nostdin -y ";
const std::string kFfprobe = std::string(PELMO_FFPROBE) + " -v error ";

// A number that ffprobe prints alone.
double probed(const std::string& arguments, const fs::path& file) {
  // "nw=1:nk=1" drops section wrappers and keys, so only the value is printed. strtod reads the
  // first number and gives 0 for empty or non-numeric output.
  const auto text = capture(kFfprobe + arguments + " -of default=nw=1:nk=1 " + shell_quote(file.string()));
  return std::strtod(text.c_str(), nullptr);
}

double video_start(const fs::path& segment) {
  return probed("-select_streams v:0 -show_entries stream=start_time", segment);
}

// Where a file's streams end: the latest packet time plus its duration.
double probed_end(const fs::path& file) {
  // Each csv line is "pts,duration" for one packet of any stream. Lines without a comma are
  // skipped, and the maximum sum is kept. A file with no packets yields 0.
  std::istringstream lines(
      capture(kFfprobe + "-show_entries packet=pts_time,duration_time -of csv=p=0 " + shell_quote(file.string())));
  double end = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    end = std::max(end, std::strtod(line.c_str(), nullptr) + std::strtod(line.c_str() + comma + 1, nullptr));
  }
  return end;
}

// Target is -1 when the playlist has no target tag. Lengths and segments are filled in file order
// and are expected to pair up index by index.
struct Listed {
  long target = -1;
  std::vector<double> lengths;
  std::vector<std::string> segments;
};

Listed listed(const fs::path& playlist) {
  Listed list;
  std::istringstream lines(read_file(playlist));
  for (std::string line; std::getline(lines, line);) {
    // The offset 8 skips "#EXTINF:", and strtod stops at the comma after the number.
    if (line.starts_with("#EXTINF:")) list.lengths.push_back(std::strtod(line.c_str() + 8, nullptr));
    // The offset 22 skips "#EXT-X-TARGETDURATION:".
    if (line.starts_with("#EXT-X-TARGETDURATION:")) list.target = std::strtol(line.c_str() + 22, nullptr, 10);
    // Any non-empty line that is not a tag is taken as a segment name.
    if (!line.empty() && line[0] != '#') list.segments.push_back(line);
  }
  return list;
}

class RealFfmpegHlsLengths : public RealFfmpegSuite<RealFfmpegHlsLengths> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    // 30 frames at 25 a second, then a frame every tenth of a second: a gap of
    // 1.84 s after the 30th; sound to 9.92 s.
    const std::string gaps =
        "-f lavfi -i \"testsrc2=size=320x240:rate=25:duration=4,setpts='if(lt(N,30),N/25,N/10)/TB'\" "
        "-f lavfi -i sine=duration=9.92 -pix_fmt yuv420p -fps_mode vfr -c:a aac ";
    // A screen recording: frames only when the picture changes, none for the
    // still moments (1 s to 3.5 s, 5 s to 8 s), a keyframe every 2 s of frames.
    const std::string screen =
        "-f lavfi -i \"testsrc2=size=320x240:rate=10:duration=10,select='not(between(t,1,3.5)+between(t,5,8))'\" "
        "-f lavfi -i sine=duration=10 -pix_fmt yuv420p -fps_mode vfr -c:a aac -c:v libx264 -g 20 ";
    // Adding -g 10 gives a keyframe every 10 frames, so there are more places to cut than in
    // gaps.mp4. steady.mp4 has a keyframe every 50 frames, which is 2 s at 25 fps. sound.m4a has
    // no video, so its segments are cut on sound alone.
    return {
        {"gaps.mp4", gaps + "-c:v libx264"},
        {"gaps_g10.mp4", gaps + "-c:v libx264 -g 10"},
        {"screen.mp4", screen},
        {"screen_90.mp4", screen + "-metadata:s:v:0 rotate=90"},
        {"steady.mp4",
         "-f lavfi -i testsrc2=size=320x240:rate=25:duration=9 -f lavfi -i sine=duration=9 -pix_fmt yuv420p "
         "-c:v libx264 -g 50 -c:a aac"},
        {"sound.m4a", "-f lavfi -i sine=duration=7 -c:a aac"},
    };
  }

 protected:
  // Output lands in out/<input stem>/playlist.m3u8. `out` is shared by every case, so callers
  // clear it first.
  DriverRun convert(const fs::path& input, unsigned segment) const {
    return box.run(
        "convert_to_hls",
        json{{"inputPath", input.string()}, {"outputFolder", out.string()}, {"segmentDuration", segment}}.dump());
  }

  const fs::path out = box.dir() / "out";
};

// The reader against ffprobe on segments the real FFmpeg wrote: with video and
// sound, sound alone, and time stamps that wrap round the 33-bit clock.
TEST_F(RealFfmpegHlsLengths, ReadsASegmentsTimes) {
  struct Case {
    const char* what;
    std::string input;
    std::string options;
    bool has_video;
  };
  const Case cases[] = {
      {"video and sound", "steady.mp4", "", true},
      {"a variable frame rate", "gaps.mp4", "", true},
      {"sound alone", "sound.m4a", "", false},
      {"across the clock's wrap", "steady.mp4", "-output_ts_offset 95439", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path segment = box.dir() / "segment.ts";
    // Stream copy into MPEG-TS keeps the input's time stamps, so the reader is checked against
    // FFmpeg's own muxing.
    ASSERT_EQ(std::system((kFfmpeg + "-i " + shell_quote(media(c.input).string()) + " -c copy " + c.options +
                           " -f mpegts " + shell_quote(segment.string()))
                              .c_str()),
              0);
    // Reading only the head must give the same start as the whole file but no end. Only the full
    // read finds where the streams stop.
    const auto head = conversion::read_ts_file_times(segment.string(), false);
    const auto whole = conversion::read_ts_file_times(segment.string(), true);
    ASSERT_TRUE(head) << head.error().text;
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->has_video, c.has_video);
    EXPECT_EQ(head->start, whole->start);
    EXPECT_FALSE(head->end);
    const std::string stream = c.has_video ? "v:0" : "a:0";
    const double start = probed("-select_streams " + stream + " -show_entries stream=start_time", segment);
    // ffprobe takes a start just before the wrap as a time below zero.
    const double wrapped = start < 0 ? start + 95443.717688 : start;
    EXPECT_NEAR(static_cast<double>(whole->start) / conversion::kTsClock, wrapped, 0.0001);
    ASSERT_TRUE(whole->end);
    // 0.04 s is one frame at 25 fps. 1024/44100 s is one AAC frame of 1024 samples at 44100 Hz.
    const double frame = c.has_video ? 0.04 : 1024.0 / 44100;
    EXPECT_NEAR(static_cast<double>(whole->frame) / conversion::kTsClock, frame, 0.001);
    // The end is relative to the segment's start. It must match ffprobe's latest packet end to
    // within one frame step.
    EXPECT_NEAR(static_cast<double>(*whole->end) / conversion::kTsClock, probed_end(segment) - start, frame);
  }
  const fs::path text = box.dir() / "text.ts";
  {
    // Three blocks of 188 bytes of text, the size of three TS packets but with no sync byte, must
    // be refused.
    std::ofstream(text) << std::string(std::size_t{188} * 3, 'x');
  }
  const auto refused = conversion::read_ts_file_times(text.string(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "it is not an MPEG-TS stream");
}

// Every length is the segment's own: from its first video frame to the next
// segment's, the last to the end of its longest stream; together the whole
// video; the target duration holds each rounded.
TEST_F(RealFfmpegHlsLengths, StatesEachSegmentsRealLength) {
  struct Case {
    std::string input;
    unsigned segment;
    double frame;  // the longest frame step
  };
  const Case cases[] = {
      {"gaps.mp4", 4, 0.1},   {"gaps_g10.mp4", 4, 0.1},  {"gaps_g10.mp4", 1, 0.1},
      {"screen.mp4", 2, 0.1}, {"screen_90.mp4", 2, 0.1}, {"sound.m4a", 2, 0.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + ", segments of " + std::to_string(c.segment) + " s");
    // Removing the output stops a playlist from the previous case from being read for this one.
    fs::remove_all(out);
    const fs::path input = media(c.input);
    const auto run = convert(input, c.segment);
    ASSERT_TRUE(run.ok) << run.value << "\n" << run.out;
    const fs::path folder = out / input.stem();
    const auto list = listed(folder / "playlist.m3u8");
    ASSERT_EQ(list.lengths.size(), list.segments.size());
    ASSERT_FALSE(list.lengths.empty());
    const bool video = c.input.ends_with(".mp4");
    double sum = 0;
    for (std::size_t i = 0; i < list.lengths.size(); ++i) {
      sum += list.lengths[i];
      // Each length rounded to the nearest whole second must not exceed the stated target.
      EXPECT_LE(std::lround(list.lengths[i]), list.target) << read_file(folder / "playlist.m3u8");
      const fs::path segment = folder / list.segments[i];
      // For video, a segment starts at its first video frame. For sound alone, it starts at the
      // container's start.
      const double start = video ? video_start(segment) : probed("-show_entries format=start_time", segment);
      // Each segment's real length runs to the next segment's start. The last one runs to the end
      // of its longest stream, which is why sound reaching 9.92 s in gaps.mp4 stretches it.
      const double real = i + 1 < list.segments.size()
                              ? (video ? video_start(folder / list.segments[i + 1])
                                       : probed("-show_entries format=start_time", folder / list.segments[i + 1])) -
                                    start
                              : probed_end(segment) - start;
      EXPECT_NEAR(list.lengths[i], real, c.frame) << "segment " << i << "\n" << read_file(folder / "playlist.m3u8");
    }
    // The lengths together must cover the input's whole duration to within the longest frame step.
    EXPECT_NEAR(sum, probed("-show_entries format=duration", input), c.frame) << read_file(folder / "playlist.m3u8");
  }
}

// A video of steady frames: FFmpeg's playlist was right, and stays as it wrote it.
TEST_F(RealFfmpegHlsLengths, LeavesARightPlaylistAsFfmpegWroteIt) {
  // Both 2 and 4 s are multiples of the 2 s keyframe interval of steady.mp4, so the cuts fall
  // where FFmpeg's own durations are already right.
  for (const unsigned segment : {2u, 4u}) {
    SCOPED_TRACE("segments of " + std::to_string(segment) + " s");
    fs::remove_all(out);
    const fs::path input = media("steady.mp4");
    const auto run = convert(input, segment);
    ASSERT_TRUE(run.ok) << run.value << "\n" << run.out;
    const fs::path own = box.dir() / "own";
    fs::remove_all(own);
    fs::create_directories(own);
    // This is FFmpeg's own HLS output with the same copy options the conversion uses. Equal
    // playlist bytes show that the conversion left FFmpeg's text unchanged.
    ASSERT_EQ(std::system((kFfmpeg + "-i " + shell_quote(input.string()) +
                           " -c:v copy -c:a copy -start_number 0 -hls_time " + std::to_string(segment) +
                           " -hls_list_size 0 -f hls " + shell_quote((own / "playlist.m3u8").string()))
                              .c_str()),
              0);
    EXPECT_EQ(read_file(out / "steady" / "playlist.m3u8"), read_file(own / "playlist.m3u8"));
  }
}

}  // namespace
}  // namespace pelmo::test
