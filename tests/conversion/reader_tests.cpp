// The output readers: ill-formed UTF-8 and lines without an end, alone and
// end to end through invoke_command with the fake FFmpeg.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "lines.hpp"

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

struct Piece {
  std::string text;
  bool ends_line;
};

std::vector<Piece> pieces(const std::string& stream, std::size_t chunk) {
  std::vector<Piece> out;
  LineSplitter splitter;
  auto take = [&](std::string_view text, bool ends_line) { out.push_back({std::string(text), ends_line}); };
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    splitter.feed(std::string_view(stream).substr(pos, chunk), take);
  }
  splitter.finish(take);
  return out;
}

// Joins the pieces into whole lines, checking that each is at most one piece
// long and, for valid text, still valid on its own.
Lines joined(const std::vector<Piece>& parts, bool valid_text) {
  Lines lines;
  bool open = false;
  for (const auto& part : parts) {
    EXPECT_LE(part.text.size(), kMaxLinePiece);
    if (valid_text) {
      EXPECT_TRUE(is_valid_utf8(part.text));
    }
    if (!open) lines.emplace_back();
    lines.back() += part.text;
    open = !part.ends_line;
  }
  EXPECT_FALSE(open);
  return lines;
}

TEST(LinePieces, LongLinesArriveInBoundedPiecesThatKeepCharactersWhole) {
  const std::string update = "frame=  12 fps=25 size=   1kB time=00:00:00.48 speed=1x\r";
  std::string progress;
  while (progress.size() < 3 * kMaxLinePiece) progress += update;
  const std::string emoji = "\xf0\x9f\x8e\xac";
  struct Case {
    std::string what, stream;
    Lines lines;
    bool valid;
  };
  std::vector<Case> cases = {
      // The carriage return before the final line feed goes; the others stay.
      {"progress", progress + "\nConversion failed!\n", {progress.substr(0, progress.size() - 1), "Conversion failed!"},
       true},
      {"unfinished progress", progress, {progress}, true},
      {"exactly one piece", std::string(kMaxLinePiece, 'x') + "\n", {std::string(kMaxLinePiece, 'x')}, true},
      // Lead bytes without their continuation bytes still form pieces.
      {"ill-formed", std::string(2 * kMaxLinePiece + 5, '\x80') + "\n", {std::string(2 * kMaxLinePiece + 5, '\x80')},
       false},
  };
  // A four-byte character at every position around the piece border.
  for (std::size_t before = kMaxLinePiece - 5; before <= kMaxLinePiece + 1; ++before) {
    const std::string line = std::string(before, 'a') + emoji + std::string(kMaxLinePiece, 'b');
    cases.push_back({"character after " + std::to_string(before) + " bytes", line + "\r\n", {line}, true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t chunk : {kReadBufferSize, std::size_t{1}, c.stream.size()}) {
      const auto parts = pieces(c.stream, chunk);
      EXPECT_EQ(joined(parts, c.valid), c.lines) << "chunk " << chunk;
    }
  }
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

TEST_F(Readers, ProgressWithoutLineFeedsIsPrintedInPiecesAndOnlyItsTailKept) {
  // 24 MB of progress updates separated by carriage returns alone, with
  // characters of two and four bytes that piece borders fall inside of.
  const std::string update = "frame= 1234 fps= 25 q=28.0 size=  1024kB time=00:00:41.20 \xc3\xa9 \xf0\x9f\x8e\xac speed=1.00x\r";
  const std::size_t total = 24u << 20;
  std::string escaped;
  for (const unsigned char c : update) {
    if (c < 0x80) {
      escaped += c == '\r' ? std::string("\\r") : std::string(1, static_cast<char>(c));
    } else {
      static const char* hex = "0123456789abcdef";
      escaped += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  const auto r = convert("stderr-bytes " + std::to_string(total) + " " + escaped + "\n" +
                         "stderr \\nConversion failed!\\n\nexit 1\n");

  // The whole stream reaches the console, in pieces of valid text.
  std::string progress;
  while (progress.size() < total) progress += update;
  progress.pop_back();  // the carriage return before the line feed
  ASSERT_GE(r.err.size(), progress.size() / kMaxLinePiece);
  EXPECT_EQ(r.err.back(), "Conversion failed!");
  std::string printed;
  for (std::size_t i = 0; i + 1 < r.err.size(); ++i) {
    EXPECT_LE(r.err[i].size(), kMaxLinePiece);
    EXPECT_EQ(r.err[i].find(kFffd), std::string::npos) << "piece " << i;
    printed += r.err[i];
  }
  EXPECT_TRUE(printed == progress) << "printed " << printed.size() << " bytes of " << progress.size();

  // The answer keeps the tail of the progress line and the cause after it.
  const std::string head = "FFmpeg failed with exit code: Some(1)\n\nError details:\n";
  ASSERT_TRUE(r.run.value.starts_with(head)) << r.run.value.substr(0, 200);
  const std::string details = r.run.value.substr(head.size());
  const auto lf = details.find('\n');
  ASSERT_NE(lf, std::string::npos);
  const std::string tail = details.substr(0, lf);
  EXPECT_EQ(details.substr(lf), "\nConversion failed!");
  EXPECT_LE(tail.size(), kMaxLinePiece);
  EXPECT_GE(tail.size(), kMaxLinePiece - 3);
  EXPECT_TRUE(progress.ends_with(tail));
  EXPECT_TRUE(is_valid_utf8(tail));
}

}  // namespace
}  // namespace pelmo::conversion
