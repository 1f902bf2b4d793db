// The output readers and ill-formed UTF-8, alone and end to end through
// invoke_command with the fake FFmpeg.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "pelmo/conversion/lines.hpp"

namespace pelmo::conversion {
namespace {

using Lines = std::vector<std::string>;

const std::string kFffd = "\xEF\xBF\xBD";

std::string lossy(std::string_view text) {
  std::string out;
  append_lossy_utf8(out, text);
  return out;
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xac", "plain \xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xac"},
      {"", ""},
      // A Latin-1 title tag.
      {"title : Caf\xe9 del Mar", "title : Caf" + kFffd + " del Mar"},
      {"\xff", kFffd},
      {"ok\x80\x80", "ok" + kFffd + kFffd},
      // A sequence cut short is one replacement, whatever follows it.
      {"\xe6\x97x", kFffd + "x"},
      {"\xf0\x9f\x8e", kFffd},
      {"\xe6\x97\xc3\xa9", kFffd + "\xc3\xa9"},
      // Overlong forms, surrogates and code points above U+10FFFF: every byte.
      {"\xc0\xaf", kFffd + kFffd},
      {"\xe0\x80\xaf", kFffd + kFffd + kFffd},
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},
      {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(lossy(bytes), expected) << bytes;
  }
  // Appends to what is there.
  std::string out = "[FFmpeg] ";
  append_lossy_utf8(out, "a\xe9");
  EXPECT_EQ(out, "[FFmpeg] a" + kFffd);
}

// End to end: convert_image_to_webp with the fake FFmpeg, whose console
// lines are split by reader.
class Readers : public testing::Test {
 protected:
  void SetUp() override { box.place_fake(box.ffmpeg_in_dir()); }

  struct Run {
    test::DriverRun run;
    Lines err, out;  // "[FFmpeg] " and "[FFmpeg Output] " lines, without the prefix
  };

  Run convert(const std::string& script) const {
    const nlohmann::json call = {{"inputPath", "/v/a.png"}, {"outputFolder", (box.dir() / "out").string()},
                                 {"quality", 1}};
    Run r{box.run_script("convert_image_to_webp", call, script), {}, {}};
    for (const auto& line : r.run.out_lines()) {
      if (line.starts_with("[FFmpeg] ")) r.err.push_back(line.substr(9));
      if (line.starts_with("[FFmpeg Output] ")) r.out.push_back(line.substr(16));
    }
    return r;
  }

  test::Sandbox box;
};

TEST_F(Readers, IllFormedLinesAreShownReplacedAndTheCauseStillEndsTheAnswer) {
  // As FFmpeg reports a file whose tags are in Latin-1 before failing on it.
  const auto r = convert(
      "stderr Input #0, mp3, from 'caf\xc3\xa9.mp3':\\n  Metadata:\\n\n"
      "stderr     title           : Caf\\xe9 del Mar\\n\n"
      "stdout out \\xff\\xfe line\\n\n"
      "stderr     artist          : \\xc3\\xa9t\\xc3\\xa9 \\xe6\\x97\\xa5\n"
      "stderr \\r\\n  Duration: N/A\\n[mp3 @ 0x55] Header missing\\n\n"
      "stdout after\\n\n"
      "stderr caf\xc3\xa9.mp3: Invalid data found when processing input\\n\n"
      "exit 1\n");
  const Lines err = {"Input #0, mp3, from 'caf\xc3\xa9.mp3':",
                     "  Metadata:",
                     "    title           : Caf" + kFffd + " del Mar",
                     "    artist          : \xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
                     "  Duration: N/A",
                     "[mp3 @ 0x55] Header missing",
                     "caf\xc3\xa9.mp3: Invalid data found when processing input"};
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, (Lines{"out " + kFffd + kFffd + " line", "after"}));
  std::string details;
  for (const auto& line : err) details += "\n" + line;
  EXPECT_EQ(r.run.value, "FFmpeg failed with exit code: Some(1)\n\nError details:" + details);
}

TEST_F(Readers, IllFormedLinesCountAmongTheLastTwenty) {
  std::string script;
  for (int i = 1; i <= 30; ++i) script += "stderr line " + std::to_string(i) + (i % 7 ? "" : " \\xe9") + "\\n\n";
  const auto r = convert(script + "exit 2\n");
  ASSERT_EQ(r.err.size(), 30u);
  std::string details;
  for (int i = 11; i <= 30; ++i) {
    details += (i > 11 ? "\n" : "") + std::string("line ") + std::to_string(i) + (i % 7 ? "" : " " + kFffd);
  }
  EXPECT_EQ(r.run.value, "FFmpeg failed with exit code: Some(2)\n\nError details:\n" + details);
}

}  // namespace
}  // namespace pelmo::conversion
