// The commands end to end through invoke_command, with a fake FFmpeg told by
// a script what to print and how to end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "driver.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Forty "=" characters that frame the command-details block and the completion or failure line in
// the HLS and image-sequence consoles; console lines are compared whole, so its length has to
// match what the driver prints.
const std::string kBanner(40, '=');
// Every converted video's filter: 8-bit 4:2:0 at even dimensions, at least
// 2x2 (Theora's: at least 18 wide), scaled up in shape where smaller.
const std::string kPlayable =
    "scale=w='if(lt(iw,2),2,if(lt(ih,2),-2,trunc(iw/2)*2))':h='if(lt(iw,2),-2,if(lt(ih,2),2,trunc(ih/2)*2))',"
    "format=yuv420p";
// The same filter with a minimum width of 18, used only where the output format is "ogv". A 10x5
// input makes lt(iw,18) true, so w becomes 18 and h becomes -2, which lets scale pick a height
// that keeps the shape and is even.
const std::string kPlayableTheora =
    "scale=w='if(lt(iw,18),18,if(lt(ih,2),-2,trunc(iw/2)*2))':h='if(lt(iw,18),-2,if(lt(ih,2),2,trunc(ih/2)*2))',"
    "format=yuv420p";

// Wraps a path in double quotes, the way the driver shows paths in "Using FFmpeg at:" and in its
// answers. Nothing inside is escaped, so paths holding quotes, apostrophes or tabs get their
// expected text built by hand (see expected_quoted further down).
std::string q(const fs::path& path) { return "\"" + path.string() + "\""; }

// Takes a by value, so callers can pass a braced list and get back a new vector with b appended
// after it; head lines and argument lists are put together this way.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A path as the fake's "write" action takes it.
std::string script_path(const fs::path& path) {
  // Only a space, a tab and a backslash are escaped, because the fake splits its "write" and
  // "link" lines at the first space and unescapes the path part. For example, "/tmp/out
  // dir/a.webp" becomes "/tmp/out\x20dir/a.webp".
  std::string out;
  for (char c : path.string()) {
    if (c == ' ') out += "\\x20";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Small outputs that pass the checks made after FFmpeg exits with 0, in the
// fake's escapes: a WebP file whose RIFF size matches, an MP4 box list with
// its "moov", and an HLS playlist listing one segment.
const std::string kWebp = "RIFF\\x0c\\x00\\x00\\x00WEBPVP8L\\x00\\x00\\x00\\x00";
// After the fake's "output" action unescapes it, this is 8 bytes. FailedConversionLeavesNothingNew
// compares the file with std::string("\0\0\0\x08moov", 8), and that explicit length is what keeps
// the leading NULs.
const std::string kMoov = "\\x00\\x00\\x00\\x08moov";
// Two script lines. "output" writes a playlist, ending in #EXT-X-ENDLIST, to the last argument,
// and "beside" writes "ts" into playlist0.ts in that file's folder.
// OutputsAreCheckedAfterExitCodeZero takes out either part to get the "incomplete" and "missing or
// empty" answers. The playlist's newlines are the escaped \n, and the real \n only ends the script
// line.
const std::string kHlsOutput =
    "output #EXTM3U\\n#EXTINF:1.0,\\nplaylist0.ts\\n#EXT-X-ENDLIST\\n\nbeside playlist0.ts ts\n";

// FFmpeg writes into a hidden folder beside the output; where texts are
// compared, that folder's random name is left out.
const std::regex kPartialFolder("/\\.pelmotravine-partial-[A-Za-z0-9]{6}");
// Removes only the leading slash plus the hidden name, so
// "/o/.pelmotravine-partial-Ab12Cd/clip.mp4" reads as "/o/clip.mp4", the path the file has once
// the driver moves it into place.
std::string without_partial(const std::string& text) { return std::regex_replace(text, kPartialFolder, ""); }

// The separator goes only between parts, so an empty list gives "" and a one-part list gives that
// part unchanged.
std::string join(const Lines& parts, const std::string& sep) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? sep : "") + parts[i];
  return text;
}

// Each test gets its own Sandbox, so files, links and records made by one test never reach
// another.
class FakeFfmpeg : public testing::Test {
 protected:
  // Puts the fake at the folder's direct FFmpeg path. FfmpegLookup shows that the driver tries
  // this place before the "binaries" one.
  void SetUp() override { box.place_fake(box.ffmpeg_in_dir()); }

  // Reads the file back on each call, so it reflects the last run that executed a "record" line.
  // Tests that check for no record remove the file between cases. The hidden-folder name is
  // stripped from every argument and from the working folder so that they compare with final
  // paths.
  json recorded() const {
    json record = json::parse(read_file(record_path));
    for (auto& arg : record["args"]) arg = without_partial(arg.get<std::string>());
    record["cwd"] = without_partial(record["cwd"].get<std::string>());
    return record;
  }
  // The fake's "record" action uses the rest of the line as its path without unescaping, so the
  // sandbox path needs no script_path escaping here.
  std::string record_line() const { return "record " + record_path.string() + "\n"; }

  // Checks the console: head and tail exactly, and between them FFmpeg's
  // lines in any interleaving of the two readers (each reader's own lines
  // keep their order).
  static void expect_console(const DriverRun& run, const Lines& head, const Lines& ffmpeg,
                             const Lines& tail) {
    // Out_lines drops the last empty piece, so a console ending in "\n" has no trailing "" line to
    // account for.
    Lines lines = run.out_lines();
    for (auto& line : lines) line = without_partial(line);
    // An ASSERT rather than an EXPECT, so a wrong count stops the check before the iterators below
    // could land outside the vector.
    ASSERT_EQ(lines.size(), head.size() + ffmpeg.size() + tail.size()) << run.out;
    // The head is the first head.size() lines and the tail is the last tail.size() lines. Whatever
    // lies between must be FFmpeg's relayed output.
    const auto head_end = lines.begin() + static_cast<std::ptrdiff_t>(head.size());
    const auto tail_start = lines.end() - static_cast<std::ptrdiff_t>(tail.size());
    EXPECT_EQ(Lines(lines.begin(), head_end), head);
    EXPECT_EQ(Lines(tail_start, lines.end()), tail);
    Lines middle(head_end, tail_start);
    Lines err_lines, out_lines, want_err, want_out;
    // Standard error lines carry "[FFmpeg] " and standard output lines carry "[FFmpeg Output] ",
    // which does not start with "[FFmpeg] ". Splitting both the actual and the wanted lines by
    // this prefix compares each pipe's order on its own, since the two pipes are read at the same
    // time.
    for (const auto& l : middle) (l.starts_with("[FFmpeg] ") ? err_lines : out_lines).push_back(l);
    for (const auto& l : ffmpeg) (l.starts_with("[FFmpeg] ") ? want_err : want_out).push_back(l);
    EXPECT_EQ(err_lines, want_err);
    EXPECT_EQ(out_lines, want_out);
  }

  // Declared first because the members below are initialized in declaration order and all read
  // box.dir().
  Sandbox box;
  // Resolved through any symbolic links in the temporary folder's path. Every expected line is
  // built from it and compared with the paths the driver prints.
  const fs::path res = fs::canonical(box.dir());
  // The copy that SetUp places, because box.ffmpeg_in_dir() is this same folder joined with
  // PELMO_FFMPEG_NAME.
  const fs::path ffmpeg = res / PELMO_FFMPEG_NAME;
  const fs::path record_path = res / "record.json";
  // Holds a space to exercise quoting. The fixture does not create it, and several tests check
  // that a failing call leaves it absent.
  const fs::path out = res / "out dir";
};

// A script that prints on both pipes, with a progress line of carriage returns.
const std::string kChatter =
    "stderr progress 1\\rprogress 2\\r\\n\n"
    "stdout out line\\n\n"
    "stderr last\n";
// The carriage return inside the progress line stays in the console line. Only the trailing "\r\n"
// ends the line and is dropped. The standard output line carries its own prefix.
const Lines kChatterLines = {"[FFmpeg] progress 1\rprogress 2", "[FFmpeg Output] out line",
                             "[FFmpeg] last"};
// Only the two standard error lines make up the details. "out line" from standard output is shown
// on the console but never enters the answer.
const std::string kChatterDetails = "\n\nError details:\nprogress 1\rprogress 2\nlast";

// Checks the success, exit-code and full-disk answers and the console of convert_to_hls, all
// against one call.
TEST_F(FakeFfmpeg, HlsConsoleArgumentsAndAnswers) {
  const std::string input = (res / "My Clip.mp4").string();
  // HLS output goes into a subfolder named after the input's stem, here "My Clip" with its space
  // kept.
  const fs::path sub = out / "My Clip";
  // -start_number 0 makes the first segment playlist0.ts, which is the name kHlsOutput writes
  // beside the playlist.
  const Lines args = {"-i", input, "-c:v", "copy", "-c:a", "copy", "-start_number", "0", "-hls_time",
                      "10", "-hls_list_size", "0", "-f", "hls", (sub / "playlist.m3u8").string()};
  // Each path that the driver quotes uses q, while "Input:" and the two folder lines are printed
  // bare.
  const Lines head = {"Resource dir: " + q(res), "Using FFmpeg at: " + q(ffmpeg), "Input: " + input,
                      "Output folder: " + out.string(), "Video output folder: " + sub.string(), "",
                      kBanner, "FFmpeg Command Details:", kBanner, "Command: " + q(ffmpeg),
                      "Arguments: " + join(args, " "), kBanner, "",
                      "Running FFmpeg (this may take a while)...", ""};
  const json call = {{"inputPath", input}, {"outputFolder", out.string()}, {"segmentDuration", 10}};

  // The record line comes first so that the arguments are captured even though later lines print
  // and write files.
  auto run = box.run_script("convert_to_hls", call, record_line() + kChatter + kHlsOutput);
  // Exit_status is the driver's own exit code, while ok and value come from the answer line on
  // standard error. The two are checked separately.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.value, "Conversion successful! Output: " + sub.string());
  expect_console(run, head, kChatterLines,
                 {"", kBanner, "FFmpeg conversion completed successfully!", kBanner, ""});
  EXPECT_TRUE(fs::is_directory(sub));
  const json rec = recorded();
  EXPECT_EQ(rec["args"], json(args));
  // The fake records whether its standard input is the null device and whether SIGPIPE has its
  // default handler and is unblocked; both must hold for FFmpeg as the driver starts it.
  EXPECT_TRUE(rec["stdin_is_null"]);
  EXPECT_TRUE(rec["sigpipe_default"]);

  // The fake exits 1 without writing, so the answer carries "Some(1)" followed by kChatterDetails.
  run = box.run_script("convert_to_hls", call, kChatter + "exit 1\n");
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.value, "FFmpeg failed with exit code: Some(1)" + kChatterDetails);
  expect_console(run, head, kChatterLines,
                 {"", kBanner, "FFmpeg failed with exit code: Some(1)", kBanner, ""});

  // A write error that FFmpeg reported before its last 20 lines comes
  // first, FFmpeg's own text after it, its line kept before the last ones.
  // The disk has room: FFmpeg's "No space left on device" alone is no full disk.
  const std::string full = "Conversion failed: could not write " + q(sub) + ": No space left on device";
  // This gives 21 standard error lines in all, one more than the 20 kept for details. The first
  // line would otherwise fall out, but its write error is kept as the first detail line.
  run = box.run_script("convert_to_hls", call,
                       "stderr av_interleaved_write_frame(): No space left on device\\n\n"
                       "stderr-lines 20 [aac @ 0x1] Qavg: 105.9\\n\nexit 1\n");
  // The reason comes first, then the exit-code line, then the details: the write-error line
  // followed by the 20 last lines.
  EXPECT_EQ(run.value, full + "\n\nFFmpeg failed with exit code: Some(1)\n\nError details:\n" +
                           "av_interleaved_write_frame(): No space left on device\n" +
                           join(Lines(20, "[aac @ 0x1] Qavg: 105.9"), "\n"));
  // All 21 lines still reach the console. Only the details keep a selection.
  Lines lines(21, "[FFmpeg] [aac @ 0x1] Qavg: 105.9");
  lines[0] = "[FFmpeg] av_interleaved_write_frame(): No space left on device";
  expect_console(run, head, lines, {"", kBanner, "FFmpeg failed with exit code: Some(1)", full, kBanner, ""});
}

// Covers convert_to_webp's console, arguments, success answer and a death by signal.
TEST_F(FakeFfmpeg, WebpSequenceConsoleArgumentsAndAnswers) {
  const std::string input = (res / "clip.mp4").string();
  // The stem followed by "_%04d.webp" is the numbered pattern FFmpeg fills, so the first image is
  // clip_0001.webp.
  const Lines args = {"-i", input, "-vf", "fps=2", "-c:v", "libwebp", "-q:v", "80", "-loop", "0",
                      (out / "clip_%04d.webp").string()};
  // "Output folder:" appears twice for this command, where HLS prints "Video output folder:" as
  // the second line.
  const Lines head = {"Resource dir: " + q(res), "Using FFmpeg at: " + q(ffmpeg), "Input: " + input,
                      "Output folder: " + out.string(), "Output folder: " + out.string(), "",
                      kBanner, "FFmpeg Command Details:", kBanner, "Command: " + q(ffmpeg),
                      "Arguments: " + join(args, " "), kBanner, "",
                      "Running FFmpeg (this may take a while)...", ""};
  const json call = {{"inputPath", input}, {"outputFolder", out.string()}, {"fps", 2}, {"quality", 80}};

  // The check after exit code 0 needs the first numbered image, so "beside" writes clip_0001.webp
  // into the pattern's folder.
  auto run = box.run_script("convert_to_webp", call,
                            record_line() + kChatter + "beside clip_0001.webp " + kWebp + "\n");
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.value, "Conversion successful! Output: " + out.string());
  expect_console(run, head, kChatterLines,
                 {"", kBanner, "FFmpeg conversion completed successfully!", kBanner, ""});
  EXPECT_EQ(recorded()["args"], json(args));
  EXPECT_TRUE(fs::is_directory(out));

  // Killed by a signal, the process has no exit code, so the answer says "None" rather than
  // Some(n).
  run = box.run_script("convert_to_webp", call, kChatter + "kill 9\n");
  EXPECT_EQ(run.value, "FFmpeg failed with exit code: None" + kChatterDetails);
  expect_console(run, head, kChatterLines,
                 {"", kBanner, "FFmpeg failed with exit code: None", kBanner, ""});
}

// Covers the four single-output commands, which print a shorter console with no banners and no
// "Resource dir" line.
TEST_F(FakeFfmpeg, SimpleCommandsConsoleArgumentsAndAnswers) {
  const std::string o = out.string();
  struct Case {
    std::string name;
    json call;
    Lines own_lines;  // after "Output folder: "
    Lines args;
    std::string output, completion;
    // What the fake writes must pass the checks made after exit code 0 for that format. The mkv
    // and png cases override the WebP bytes.
    std::string content = kWebp;  // what the fake writes as the output
  };
  // In the last case the stem of "/c/.mov" is ".mov", because a name whose only dot is its first
  // character has no extension. "." and the format follow it verbatim, which gives ".mov..MP4".
  const std::vector<Case> cases = {
      {"convert_image_to_webp",
       {{"inputPath", "/p/holiday.final.png"}, {"outputFolder", o}, {"quality", 80}},
       {},
       {"-i", "/p/holiday.final.png", "-q:v", "80", o + "/holiday.final.webp"},
       o + "/holiday.final.webp",
       "Image conversion completed successfully!"},
      {"convert_gif_to_webp",
       {{"inputPath", "/g/spin.gif"}, {"outputFolder", o}, {"quality", 75}},
       {},
       {"-i", "/g/spin.gif", "-vcodec", "libwebp", "-loop", "0", "-q:v", "75", o + "/spin.webp"},
       o + "/spin.webp",
       "GIF conversion completed successfully!"},
      {"convert_video_format",
       {{"inputPath", "/c/party.2024.mov"}, {"outputFolder", o}, {"outputFormat", "mkv"}},
       {"Output format: mkv"},
       {"-i", "/c/party.2024.mov", "-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23", "-vf",
        kPlayable, o + "/party.2024.mkv"},
       o + "/party.2024.mkv",
       "Video conversion completed successfully!",
       "matroska"},
      {"convert_image_format",
       {{"inputPath", "/p/scan.tiff"}, {"outputFolder", o}, {"outputFormat", "png"}, {"quality", 2}},
       {"Output format: png"},
       {"-i", "/p/scan.tiff", "-q:v", "2", "-frames:v", "1", o + "/scan.png"},
       o + "/scan.png",
       "Image conversion completed successfully!",
       "png"},
      // The format is used verbatim; an input whose only dot is first keeps it.
      {"convert_video_format",
       {{"inputPath", "/c/.mov"}, {"outputFolder", o}, {"outputFormat", ".MP4"}},
       {"Output format: .MP4"},
       {"-i", "/c/.mov", "-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23", "-vf", kPlayable,
        o + "/.mov..MP4"},
       o + "/.mov..MP4",
       "Video conversion completed successfully!",
       kMoov},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.call.dump());
    // Each case's own lines, such as "Output format:", go between "Output folder:" and "Output
    // file:".
    const Lines head = concat(concat({"Using FFmpeg at: " + q(ffmpeg), "Input: " + c.call["inputPath"].get<std::string>(),
                                      "Output folder: " + o},
                                     c.own_lines),
                              {"Output file: " + c.output, "Running FFmpeg..."});
    // "output" writes the content to the last argument as given. Because the checks pass, the
    // answer names c.output.
    auto run = box.run_script(c.name, c.call, record_line() + kChatter + "output " + c.content + "\n");
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.value, "Conversion successful! Output: " + c.output);
    expect_console(run, head, kChatterLines, {c.completion});
    EXPECT_EQ(recorded()["args"], json(c.args));
    // Calls recorded() again rather than reusing a saved value. Both reads see the same file from
    // this run.
    EXPECT_TRUE(recorded()["stdin_is_null"]);

    fs::remove(c.output);  // an existing output would be refused before FFmpeg starts
    // The failing run writes nothing before exiting with 2, so only the exit code and the details
    // make up the answer.
    run = box.run_script(c.name, c.call, kChatter + "exit 2\n");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.value, "FFmpeg failed with exit code: Some(2)" + kChatterDetails);
    // On failure these commands print nothing after FFmpeg's lines.
    expect_console(run, head, kChatterLines, {});
  }
}

// FFmpeg exits with 0 after some failures; the answer then says what is
// wrong with the output instead of naming it.
TEST_F(FakeFfmpeg, OutputsAreCheckedAfterExitCodeZero) {
  // Here each case starts with no output folder, and the answer, not the exit code, has to show
  // the failure.
  const std::string o = out.string();
  const fs::path sub = out / "clip";
  const std::string details = "\n\nError details:\n";
  // Used by the first case, where the message names the output path as FFmpeg printed it. The
  // answer's details repeat that line as it was.
  const std::string trailer = "Error writing trailer of " + o + "/clip.mp4: No space left on device";
  struct Case {
    std::string name;
    json call;
    std::string script;
    std::string answer;
  };
  const json hls = {{"inputPath", "/v/clip.webm"}, {"outputFolder", o}, {"segmentDuration", 1}};
  const json sequence = {{"inputPath", "/v/clip.mp4"}, {"outputFolder", o}, {"fps", 10}, {"quality", 80}};
  const json video = {{"inputPath", "/v/clip.mov"}, {"outputFolder", o}, {"outputFormat", "mp4"}};
  const json image = {{"inputPath", "/v/clip.png"}, {"outputFolder", o}, {"quality", 80}};
  const json gif = {{"inputPath", "/v/clip.gif"}, {"outputFolder", o}, {"quality", 80}};
  // Each case pairs a command with a script that exits 0 and the one reason the driver must find:
  // a truncated or empty file, a missing file, a closing error, an incomplete or missing playlist
  // or segment, a private-data codec, or a missing first image.
  const std::vector<Case> cases = {
      // The trailer (and its index) never written, for want of room
      // FFmpeg says; the disk has room, so what became of the file is the
      // reason.
      {"convert_video_format", video,
       "output \\x00\\x00\\x00\\x10ftypisom\\x00\\x00\\x02\\x00\\x00\\x00\\x00\\x08free\n"
       "stderr " + trailer + "\\n\n",
       "Conversion failed: the output file " + q(out / "clip.mp4") + " is incomplete" + details + trailer},
      {"convert_image_to_webp", image, "output RIFF\\x00\\x01\\x00\\x00WEBPVP8L\\x00\n",
       "Conversion failed: the output file " + q(out / "clip.webp") + " is incomplete"},
      {"convert_gif_to_webp", gif, "output \n",
       "Conversion failed: the output file " + q(out / "clip.webp") + " is empty"},
      {"convert_image_format", {{"inputPath", "/v/clip.png"}, {"outputFolder", o}, {"outputFormat", "bmp"}, {"quality", 1}},
       "", "Conversion failed: the output file " + q(out / "clip.bmp") + " was not written"},
      // A complete-looking file, but FFmpeg says closing it failed: the
      // system's reason is named (a full disk only where the disk agrees).
      {"convert_gif_to_webp", gif,
       "output " + kWebp + "\nstderr frame=1\\rError closing file " + o + "/clip.webp: No space left on device\\n\n",
       "Conversion failed: could not write " + q(out / "clip.webp") + ": No space left on device" + details +
           "frame=1\rError closing file " + o + "/clip.webp: No space left on device"},
      {"convert_gif_to_webp", gif,
       "output " + kWebp + "\nstderr frame=1\\rError closing file " + o + "/clip.webp: Input/output error\\n\n",
       "Conversion failed: could not write " + q(out / "clip.webp") + ": Input/output error" + details +
           "frame=1\rError closing file " + o + "/clip.webp: Input/output error"},
      {"convert_to_hls", hls, "output \nbeside playlist0.ts \n",
       "Conversion failed: the playlist " + q(sub / "playlist.m3u8") + " is missing or empty"},
      {"convert_to_hls", hls, "output #EXTM3U\\n#EXTINF:1.0,\\nplaylist0.ts\\n\nbeside playlist0.ts ts\n",
       "Conversion failed: the playlist " + q(sub / "playlist.m3u8") + " is incomplete"},
      {"convert_to_hls", hls, "output #EXTM3U\\n#EXTINF:1.0,\\nplaylist0.ts\\n#EXT-X-ENDLIST\\n\n",
       "Conversion failed: the segment " + q(sub / "playlist0.ts") + " listed in the playlist is missing or empty"},
      // Streams that MPEG-TS can only carry as private data.
      {"convert_to_hls", hls,
       kHlsOutput +
           "stderr [mpegts @ 0x1] Stream 0, codec vp9, is muxed as a private data stream and may not be "
           "recognized upon reading.\\n\n",
       "Conversion failed: the codec vp9 cannot be copied into HLS (MPEG-TS) segments" + details +
           "[mpegts @ 0x1] Stream 0, codec vp9, is muxed as a private data stream and may not be recognized "
           "upon reading."},
      {"convert_to_hls", hls,
       kHlsOutput +
           "stderr frame=1\\r[mpegts @ 0x1] Stream 0, codec theora, is muxed as a private data stream\\n\n"
           "stderr [mpegts @ 0x1] Stream 1, codec vorbis, is muxed as a private data stream\\n\n"
           "stderr-lines 30 [hls @ 0x2] Opening segment for writing\\n\n",
       "Conversion failed: the codecs theora and vorbis cannot be copied into HLS (MPEG-TS) segments" + details +
           [] {
             // The script prints 32 standard error lines, the 30 "Opening segment" lines coming
             // last, so the last 20 kept for details are all "Opening segment" lines. The two
             // codec lines survive only as names in the reason.
             std::string lines;
             for (int i = 0; i < 20; ++i) lines += (i ? "\n" : "") + std::string("[hls @ 0x2] Opening segment for writing");
             return lines;
           }()},
      {"convert_to_webp", sequence, "stderr Output file is empty, nothing was encoded\\n\n",
       "Conversion failed: no image was written: " + q(out / "clip_0001.webp") + " is missing" + details +
           "Output file is empty, nothing was encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.script);
    // Removes the output, and with it any folder a previous case made, so existing outputs never
    // decide the answer.
    fs::remove_all(out);
    const auto run = box.run_script(c.name, c.call, c.script);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.value, c.answer);
    const Lines lines = run.out_lines();
    // Guards the lines.end() - 3 below. Every case prints at least the "Running" line.
    ASSERT_GE(lines.size(), 3u);
    // Only these two commands frame their ending in banners. Their reason line is the answer's
    // first line, followed by a banner and an empty line.
    if (c.name == "convert_to_hls" || c.name == "convert_to_webp") {
      // In place of the completion line, the reason, framed like it.
      EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
                (Lines{c.answer.substr(0, c.answer.find('\n')), kBanner, ""}));
    } else {
      // The other commands print no completion line on failure, so the console ends with FFmpeg's
      // last line, or with "Running FFmpeg..." if FFmpeg printed nothing.
      EXPECT_TRUE(lines.back().starts_with("[FFmpeg") || lines.back() == "Running FFmpeg...") << lines.back();
    }
  }
}

// Checks the exact arguments FFmpeg receives for names with "%", leading "-", protocol-like
// prefixes and relative paths, so that FFmpeg opens and writes local files under their literal
// names.
TEST_F(FakeFfmpeg, NamesAreHandedToFfmpegAsLiteralLocalFiles) {
  // A working folder for the driver. Relative inputs and outputs in the cases are read against it.
  const fs::path work = res / "work";
  fs::create_directories(work);
  struct Case {
    std::string name;
    json call;
    Lines args;
    std::string cwd;  // FFmpeg's working folder
  };
  const std::string o = out.string();
  // The "%" rules shown here are these. In a numbered sequence, every "%" of the folder and the
  // stem is doubled. A single output whose name FFmpeg would number gets "-f webp" or "-update 1".
  // An image input FFmpeg would read as a pattern gets "-pattern_type none". A "%" that forms no
  // pattern changes nothing.
  const std::vector<Case> cases = {
      // A "%" in the folder or the stem of a numbered image sequence.
      {"convert_to_webp", {{"inputPath", "/v/Sale 50% off.mp4"}, {"outputFolder", o + "/100% done"}, {"fps", 1}, {"quality", 5}},
       {"-i", "/v/Sale 50% off.mp4", "-vf", "fps=1", "-c:v", "libwebp", "-q:v", "5", "-loop", "0",
        o + "/100%% done/Sale 50%% off_%04d.webp"}, work.string()},
      // One output file whose name FFmpeg would take for a numbered pattern.
      {"convert_gif_to_webp", {{"inputPath", "/g/spin%03d.gif"}, {"outputFolder", o}, {"quality", 5}},
       {"-i", "/g/spin%03d.gif", "-vcodec", "libwebp", "-loop", "0", "-q:v", "5", "-f", "webp", o + "/spin%03d.webp"},
       work.string()},
      // An input name that FFmpeg's image-sequence reader would take for a
      // pattern; GIF and video inputs above and below are opened as named.
      {"convert_image_to_webp", {{"inputPath", "/g/a%d.png"}, {"outputFolder", o}, {"quality", 5}},
       {"-pattern_type", "none", "-i", "/g/a%d.png", "-q:v", "5", "-f", "webp", o + "/a%d.webp"}, work.string()},
      {"convert_image_format", {{"inputPath", "g/100%d done.JPG"}, {"outputFolder", o}, {"outputFormat", "bmp"}, {"quality", 5}},
       {"-pattern_type", "none", "-i", "file:g/100%d done.JPG", "-q:v", "5", "-frames:v", "1", "-update", "1",
        o + "/100%d done.bmp"},
       work.string()},
      {"convert_image_format", {{"inputPath", "/g/spin%03d.gif"}, {"outputFolder", o}, {"outputFormat", "png"}, {"quality", 5}},
       {"-i", "/g/spin%03d.gif", "-q:v", "5", "-frames:v", "1", "-update", "1", o + "/spin%03d.png"}, work.string()},
      {"convert_video_format", {{"inputPath", "/v/take%2d.mov"}, {"outputFolder", o}, {"outputFormat", "mp4"}},
       {"-i", "/v/take%2d.mov", "-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23", "-vf", kPlayable,
        "-update", "1", o + "/take%2d.mp4"}, work.string()},
      // The image writer numbers every "%d" of the path it is given, folders
      // included; picking the writer, FFmpeg looks for exactly one.
      {"convert_image_format", {{"inputPath", "/g/%d%d.png"}, {"outputFolder", o}, {"outputFormat", "png"}, {"quality", 5}},
       {"-i", "/g/%d%d.png", "-q:v", "5", "-frames:v", "1", "-update", "1", o + "/%d%d.png"}, work.string()},
      {"convert_image_format", {{"inputPath", "/g/a.png"}, {"outputFolder", o + "/d%d"}, {"outputFormat", "bmp"}, {"quality", 5}},
       {"-i", "/g/a.png", "-q:v", "5", "-frames:v", "1", "-update", "1", o + "/d%d/a.bmp"}, work.string()},
      {"convert_gif_to_webp", {{"inputPath", "/g/a%d%d.gif"}, {"outputFolder", o}, {"quality", 5}},
       {"-i", "/g/a%d%d.gif", "-vcodec", "libwebp", "-loop", "0", "-q:v", "5", o + "/a%d%d.webp"}, work.string()},
      // A "%" that FFmpeg does not read as a pattern keeps the list as it was.
      {"convert_image_format", {{"inputPath", "/g/Sale 50% off.png"}, {"outputFolder", o + "/100%"}, {"outputFormat", "bmp"}, {"quality", 5}},
       {"-i", "/g/Sale 50% off.png", "-q:v", "5", "-frames:v", "1", o + "/100%/Sale 50% off.bmp"}, work.string()},
      {"convert_to_hls", {{"inputPath", "/v/Sale 50% off.mp4"}, {"outputFolder", o}, {"segmentDuration", 2}},
       {"-i", "/v/Sale 50% off.mp4", "-c:v", "copy", "-c:a", "copy", "-start_number", "0", "-hls_time", "2",
        "-hls_list_size", "0", "-f", "hls", o + "/Sale 50% off/playlist.m3u8"}, work.string()},
      // HLS names that the writer rewrites: FFmpeg runs in the subfolder.
      {"convert_to_hls", {{"inputPath", "in/a%d.mp4"}, {"outputFolder", o + "/x%v"}, {"segmentDuration", 2}},
       {"-i", work.string() + "/in/a%d.mp4", "-c:v", "copy", "-c:a", "copy", "-start_number", "0", "-hls_time", "2",
        "-hls_list_size", "0", "-f", "hls", "./playlist.m3u8"}, o + "/x%v/a%d"},
      // Relative paths that look like protocol addresses stay local files.
      {"convert_to_hls", {{"inputPath", "http:clip.mp4"}, {"outputFolder", "pipe:1"}, {"segmentDuration", 2}},
       {"-i", "file:http:clip.mp4", "-c:v", "copy", "-c:a", "copy", "-start_number", "0", "-hls_time", "2",
        "-hls_list_size", "0", "-f", "hls", "file:pipe:1/http:clip/playlist.m3u8"}, work.string()},
      {"convert_image_to_webp", {{"inputPath", "concat:a.png"}, {"outputFolder", "tcp:x"}, {"quality", 5}},
       {"-i", "file:concat:a.png", "-q:v", "5", "file:tcp:x/concat:a.webp"}, work.string()},
      {"convert_to_webp", {{"inputPath", "-x.mp4"}, {"outputFolder", "-o"}, {"fps", 1}, {"quality", 5}},
       {"-i", "file:-x.mp4", "-vf", "fps=1", "-c:v", "libwebp", "-q:v", "5", "-loop", "0", "file:-o/-x_%04d.webp"},
       work.string()},
  };
  // Each case only records, so every run fails in the checks after exit 0. The arguments and the
  // working folder are still captured first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.call.dump());
    Sandbox::Options options;
    // The driver runs in work, so "in/a%d.mp4" in the HLS case turns into the absolute work path,
    // because FFmpeg there runs in another folder.
    options.cwd = work;
    options.env["FAKE_FFMPEG_SCRIPT"] = box.script(record_line()).string();
    const auto run = box.run(c.name, c.call.dump(), options);
    // A missing record means FFmpeg was never started, and run.value then shows the refusal.
    ASSERT_TRUE(fs::exists(record_path)) << run.value;
    EXPECT_EQ(recorded()["args"], json(c.args));
    // Usually the driver's own working folder. For HLS names the writer would rewrite, it is the
    // output subfolder, so that the playlist can be passed as "./playlist.m3u8".
    EXPECT_EQ(recorded()["cwd"], c.cwd);
    if (c.name == "convert_to_hls" || c.name == "convert_to_webp") {
      const Lines lines = run.out_lines();
      // The projection strips the hidden-folder name from each console line before it is compared
      // with the expected "Arguments:" line.
      EXPECT_NE(std::ranges::find(lines, "Arguments: " + join(c.args, " "), without_partial), lines.end());
    }
    // Removed so that the next case's fs::exists check cannot see this run's record.
    fs::remove(record_path);
  }
}

// Each container gets encoders it can hold; image formats that hold one
// image get one frame, icons a size that fits the format.
TEST_F(FakeFfmpeg, EncodersAndOptionsFollowTheOutputFormat) {
  // The defaults: any format not listed with its own encoders gets these, as the mp4 to m4v and
  // "webm.mp4" rows show.
  const Lines h264 = {"-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23"};
  // Limits Opus and Vorbis audio to these channel layouts. It is passed with -af in the WebM and
  // Ogg rows.
  const std::string layouts = "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";
  const Lines vp9 = {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-deadline", "good", "-cpu-used", "4",
                     "-c:a", "libopus", "-af", layouts};
  // The format is matched without regard to case ("WebM"), and by what follows its last dot. So
  // "x.mpg" gets MPEG-2 and "webm.mp4" gets H.264, while the output name keeps the whole text.
  const std::vector<std::pair<std::string, Lines>> videos = {
      {"webm", vp9},
      {"WebM", vp9},
      {"ogv", {"-c:v", "libtheora", "-q:v", "7", "-c:a", "libvorbis", "-q:a", "4", "-af", layouts}},
      {"mpg", {"-c:v", "mpeg2video", "-q:v", "3", "-c:a", "mp2", "-ar", "48000", "-b:a", "192k"}},
      {"x.mpg", {"-c:v", "mpeg2video", "-q:v", "3", "-c:a", "mp2", "-ar", "48000", "-b:a", "192k"}},
      {"mp4", h264},
      {"avi", h264},
      {"mkv", h264},
      {"mov", h264},
      {"flv", h264},
      {"wmv", h264},
      {"m4v", h264},
      {"3gp", h264},
      {"webm.mp4", h264}};
  for (const auto& [format, encoders] : videos) {
    SCOPED_TRACE(format);
    // The script only records and writes nothing, so each run fails after FFmpeg exits. The
    // arguments are all that is checked.
    box.run_script("convert_video_format",
                   {{"inputPath", "/v/a.mov"}, {"outputFolder", out.string()}, {"outputFormat", format}},
                   record_line());
    // Ogg video alone gets the filter with the 18-pixel minimum width.
    const std::string filter = format == "ogv" ? kPlayableTheora : kPlayable;
    EXPECT_EQ(recorded()["args"],
              json(concat(concat({"-i", "/v/a.mov"}, encoders), {"-vf", filter, out.string() + "/a." + format})));
  }
  // The image is fitted inside 256x256 without enlarging, keeping its shape and at least one
  // pixel. For a 1024x512 input, min(1,256/1024) is 0.25, giving 256x128. The frames are kept in
  // BGRA or BGR24.
  const Lines icon = {"-vf",
                      "scale=w='max(1,round(iw*min(1,256/max(iw,ih))))':h='max(1,round(ih*min(1,256/max(iw,ih))))',"
                      "format=bgra|bgr24",
                      "-frames:v", "1"};
  // GIF, WebP and APNG can hold many frames and get no frame limit. PNG, TIFF and icons get one
  // frame.
  const std::vector<std::pair<std::string, Lines>> images = {
      {"gif", {}},   {"webp", {}}, {"apng", {}}, {"png", {"-frames:v", "1"}}, {"tiff", {"-frames:v", "1"}},
      {"ico", icon}, {"ICO", icon}};
  for (const auto& [format, options] : images) {
    SCOPED_TRACE(format);
    box.run_script(
        "convert_image_format",
        {{"inputPath", "/p/a.gif"}, {"outputFolder", out.string()}, {"outputFormat", format}, {"quality", 5}},
        record_line());
    EXPECT_EQ(recorded()["args"],
              json(concat(concat({"-i", "/p/a.gif", "-q:v", "5"}, options), {out.string() + "/a." + format})));
  }
}

// FFmpeg has no SVG writer: the call fails before anything is started or made.
TEST_F(FakeFfmpeg, SvgOutputIsRefusedUpFront) {
  // Refused whatever the case of the letters.
  for (const std::string format : {"svg", "SVG"}) {
    const json call = {
        {"inputPath", "/p/a.png"}, {"outputFolder", out.string()}, {"outputFormat", format}, {"quality", 5}};
    const auto run = box.run_script("convert_image_format", call, record_line());
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.value, "Conversion failed: FFmpeg cannot write SVG images");
    // No record means the fake never ran. A missing output folder means nothing was made either.
    EXPECT_FALSE(fs::exists(record_path));
    EXPECT_FALSE(fs::exists(out));
  }
}

// The cases pin the mapping: 100 gives 2 and 1 gives 31, 0 is treated like 1, and the u32 maximum
// is treated like 100. PNG and WebP pass the quality through unchanged.
TEST_F(FakeFfmpeg, JpegQualityRunsOnTheEncodersScale) {
  // The JPEG encoder's -q:v runs from 2 (best) to 31 (worst).
  const std::vector<std::tuple<std::string, std::int64_t, std::string>> cases = {
      {"jpg", 100, "2"}, {"jpg", 85, "6"}, {"JPEG", 50, "17"}, {"jpeg", 1, "31"}, {"jpg", 0, "31"},
      {"jpg", 4294967295, "2"}, {"png", 50, "50"}, {"webp", 85, "85"}};
  for (const auto& [format, quality, value] : cases) {
    SCOPED_TRACE(format + " " + std::to_string(quality));
    const json call = {{"inputPath", "/p/a.png"}, {"outputFolder", out.string()}, {"outputFormat", format},
                       {"quality", quality}};
    box.run_script("convert_image_format", call, record_line());
    // Only WebP output gets no one-frame limit.
    const Lines one_frame = format == "webp" ? Lines{} : Lines{"-frames:v", "1"};
    EXPECT_EQ(recorded()["args"],
              json(concat(concat({"-i", "/p/a.png", "-q:v", value}, one_frame), {out.string() + "/a." + format})));
  }
}

TEST_F(FakeFfmpeg, BadArgumentsAnswerWithoutStartingAnything) {
  // Anything that is not a JSON object, such as "not json" or an array, is reported as a missing
  // inputPath. Command names are matched with case, so "Convert_to_hls" is unknown.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"convert_to_hls", R"({"inputPath":"/a.mp4","outputFolder":"/o"})",
       "invalid args `segmentDuration` for command `convert_to_hls`: command convert_to_hls missing "
       "required key segmentDuration"},
      {"convert_image_to_webp", R"({"outputFolder":"/o","quality":"80"})",
       "invalid args `inputPath` for command `convert_image_to_webp`: command convert_image_to_webp "
       "missing required key inputPath"},
      {"convert_image_format", R"({"inputPath":"/a.png","outputFolder":"/o","outputFormat":"jpg","quality":80.5})",
       "invalid args `quality` for command `convert_image_format`: invalid type: floating point "
       "`80.5`, expected u32"},
      {"convert_to_webp", "not json",
       "invalid args `inputPath` for command `convert_to_webp`: command convert_to_webp missing "
       "required key inputPath"},
      {"convert_to_webp", "[1,2]",
       "invalid args `inputPath` for command `convert_to_webp`: command convert_to_webp missing "
       "required key inputPath"},
      {"convert_to_mp3", "{}", "Command convert_to_mp3 not found"},
      {"Convert_to_hls", "{}", "Command Convert_to_hls not found"},
  };
  for (const auto& [name, payload, text] : cases) {
    Sandbox::Options options;
    options.env["FAKE_FFMPEG_SCRIPT"] = box.script(record_line()).string();
    // Each run gets its own script file from box.script, all holding the same record line.
    const auto run = box.run(name, payload, options);
    // The driver exits 0 even when the answer is an error. Its exit code reflects only its own
    // usage.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.value, text);
    // Argument errors print nothing on the console, so the answer is all there is.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(record_path));
  }
  // The driver's own usage error.
  const int status = std::system(("'" + box.driver().string() + "' convert_to_hls >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(FakeFfmpeg, FfmpegLookup) {
  const json hls = {{"inputPath", "/v/a.mp4"}, {"outputFolder", out.string()}, {"segmentDuration", 1}};
  const json image = {{"inputPath", "/v/a.png"}, {"outputFolder", out.string()}, {"quality", 1}};
  const fs::path in_binaries = res / "binaries" / PELMO_FFMPEG_NAME;
  // The two places, in search order, each quoted.
  const std::string not_found =
      "FFmpeg not found. Searched in:\n1. " + q(ffmpeg) + "\n2. " + q(in_binaries);

  // Removes the copy SetUp placed, so neither place holds FFmpeg.
  fs::remove(ffmpeg);
  auto run = box.run("convert_to_hls", hls.dump());
  EXPECT_EQ(run.value, not_found);
  // convert_to_hls prints its resource folder before looking for FFmpeg, while
  // convert_image_to_webp prints nothing first.
  EXPECT_EQ(run.out_lines(), Lines{"Resource dir: " + q(res)});
  EXPECT_FALSE(fs::exists(out));
  run = box.run("convert_image_to_webp", image.dump());
  EXPECT_EQ(run.value, not_found);
  EXPECT_EQ(run.out, "");

  // Only in "binaries": that one is used; in both places: the direct one.
  box.place_fake(in_binaries);
  run = box.run_script("convert_image_to_webp", image, "output " + kWebp + "\n");
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.out_lines().at(0), "Using FFmpeg at: " + q(in_binaries));
  // Now both places hold the fake, and the earlier webp output is removed, because an existing
  // output is refused before FFmpeg starts.
  box.place_fake(ffmpeg);
  fs::remove_all(out);
  run = box.run_script("convert_image_to_webp", image, "output " + kWebp + "\n");
  EXPECT_EQ(run.out_lines().at(0), "Using FFmpeg at: " + q(ffmpeg));
}

// Each way of failing to start shows the system's error text after "Failed to execute FFmpeg: ".
TEST_F(FakeFfmpeg, FfmpegThatCannotBeStarted) {
  const json call = {{"inputPath", "/v/a.mp4"}, {"outputFolder", out.string()}, {"outputFormat", "mkv"}};
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(ffmpeg); }, "Permission denied (os error 13)"},
      {"not executable", [&] { std::ofstream(ffmpeg) << "#!/bin/sh\n"; fs::permissions(ffmpeg, fs::perms::owner_read | fs::perms::owner_write); },
       "Permission denied (os error 13)"},
      {"not a program", [&] { std::ofstream(ffmpeg) << "garbage"; fs::permissions(ffmpeg, fs::perms::owner_all); },
       "Exec format error (os error 8)"},
  };
  // remove_all is needed because the first case leaves a folder at the FFmpeg path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ffmpeg);
    c.make();
    const auto run = box.run("convert_video_format", call.dump());
    EXPECT_EQ(run.value, "Failed to execute FFmpeg: " + c.error);
    const Lines lines = run.out_lines();
    ASSERT_FALSE(lines.empty());
    // The failure comes after "Running FFmpeg...", so the lookup found the path and only starting
    // it failed.
    EXPECT_EQ(lines.back(), "Running FFmpeg...");
  }
}

// Inputs without a usable file name, NUL characters and files in the way are all refused, and none
// of them creates the new folder.
TEST_F(FakeFfmpeg, InputWithoutFileNameAndFolderFailures) {
  fs::create_directories(out);
  std::ofstream(out / "a file") << "keep";
  // A file named like the HLS subfolder that "/v/My Clip.mp4" would need, so that case fails with
  // "File exists".
  std::ofstream(out / "My Clip") << "keep";
  struct Case {
    std::string name;
    json call;
    std::string error;
    std::size_t lines;
  };
  const std::string folder_error = "Failed to create output folder: ";
  const std::string kNul = "Invalid path: contains a NUL character";
  // Lines counts the console lines printed before the refusal. The NUL cases print none, because
  // they are refused before any line.
  const std::vector<Case> cases = {
      {"convert_to_hls", {{"inputPath", ""}, {"outputFolder", (out / "new").string()}, {"segmentDuration", 1}}, "Invalid file name", 4},
      {"convert_to_webp", {{"inputPath", "/"}, {"outputFolder", (out / "new").string()}, {"fps", 1}, {"quality", 1}}, "Invalid file name", 4},
      {"convert_image_format", {{"inputPath", "/v/.."}, {"outputFolder", (out / "new").string()}, {"outputFormat", "png"}, {"quality", 1}}, "Invalid file name", 4},
      {"convert_gif_to_webp", {{"inputPath", "./."}, {"outputFolder", (out / "new").string()}, {"quality", 1}}, "Invalid file name", 3},
      // A stem that would name the chosen folder or its parent.
      {"convert_to_hls", {{"inputPath", "/v/...mp4"}, {"outputFolder", (out / "new").string()}, {"segmentDuration", 1}}, "Invalid file name", 4},
      {"convert_to_hls", {{"inputPath", "/v/..mkv"}, {"outputFolder", (out / "new").string()}, {"segmentDuration", 1}}, "Invalid file name", 4},
      // A NUL character cannot be part of a path: refused before anything starts.
      {"convert_to_hls", {{"inputPath", "/v/a.mp4"}, {"outputFolder", (out / "new").string() + std::string(1, '\0') + "x"}, {"segmentDuration", 1}}, kNul, 0},
      {"convert_image_format", {{"inputPath", "/v/a.png" + std::string(1, '\0') + ".x"}, {"outputFolder", (out / "new").string()}, {"outputFormat", "png"}, {"quality", 1}}, kNul, 0},
      {"convert_video_format", {{"inputPath", "/v/a.mp4"}, {"outputFolder", (out / "new").string()}, {"outputFormat", std::string("mp4") + '\0'}}, kNul, 0},
      {"convert_to_webp", {{"inputPath", "/v/a.mp4"}, {"outputFolder", std::string(1, '\0')}, {"fps", 1}, {"quality", 1}}, kNul, 0},
      // A file where the folder should be, or above it.
      {"convert_to_hls", {{"inputPath", "/v/My Clip.mp4"}, {"outputFolder", out.string()}, {"segmentDuration", 1}}, folder_error + "File exists (os error 17)", 4},
      {"convert_to_webp", {{"inputPath", "/v/a.mp4"}, {"outputFolder", (out / "a file").string()}, {"fps", 1}, {"quality", 1}}, folder_error + "File exists (os error 17)", 4},
      {"convert_image_to_webp", {{"inputPath", "/v/a.png"}, {"outputFolder", (out / "a file" / "sub").string()}, {"quality", 1}}, folder_error + "Not a directory (os error 20)", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.call.dump());
    const auto run = box.run(c.name, c.call.dump());
    EXPECT_EQ(run.value, c.error);
    EXPECT_EQ(run.out_lines().size(), c.lines) << run.out;
  }
  // No case, not even those refused only while creating folders, left the "new" folder behind.
  EXPECT_FALSE(fs::exists(out / "new"));
  EXPECT_EQ(read_file(out / "a file"), "keep");
  EXPECT_EQ(read_file(out / "My Clip"), "keep");
}

// FFmpeg writes into the hidden folder, which is gone when its lines are
// read: the console and the answers name the paths the files get instead,
// and keep FFmpeg's lines otherwise as they are.
TEST_F(FakeFfmpeg, FfmpegLinesNameTheFinalPaths) {
  const std::string o = out.string();
  // The folder's "%" is doubled in the pattern passed to FFmpeg, so that is the text FFmpeg's
  // lines name after the hidden folder is taken out.
  const std::string sequence = o + "/100%% done/clip_%04d.webp";
  const json call = {{"inputPath", "/v/clip.mp4"}, {"outputFolder", o + "/100% done"}, {"fps", 1}, {"quality", 5}};
  // $OUT expands to the last argument as given, a path inside the hidden folder, on both standard
  // error and standard output.
  auto run = box.run_script("convert_to_webp", call,
                            "stderr Output #0, webp, to '$OUT':\\n\nstdout wrote $OUT\\n\n"
                            "stderr [image2 @ 0x1] Could not open file : $OUT\\n\nexit 1\n");
  const Lines lines = run.out_lines();
  // Checked on the raw lines, with no without_partial, so any hidden-folder name the driver failed
  // to rewrite shows up.
  for (const auto& line : lines) EXPECT_EQ(line.find(".pelmotravine-partial-"), std::string::npos) << line;
  const Lines named = {"Arguments: -i /v/clip.mp4 -vf fps=1 -c:v libwebp -q:v 5 -loop 0 " + sequence,
                       "[FFmpeg] Output #0, webp, to '" + sequence + "':", "[FFmpeg Output] wrote " + sequence,
                       "[FFmpeg] [image2 @ 0x1] Could not open file : " + sequence};
  for (const auto& line : named) EXPECT_TRUE(std::ranges::find(lines, line) != lines.end()) << line;
  EXPECT_EQ(run.value, "FFmpeg failed with exit code: Some(1)\n\nError details:\nOutput #0, webp, to '" + sequence +
                           "':\n[image2 @ 0x1] Could not open file : " + sequence);

  // Details under a check's reason too; the paths of other folders stay.
  run = box.run_script("convert_image_format",
                       {{"inputPath", "/v/clip.png"}, {"outputFolder", o}, {"outputFormat", "png"}, {"quality", 5}},
                       "stderr Output #0, image2, to '$OUT' from '/v/.pelmotravine-partial-abcdef/x.png':\\n\n");
  // The reason comes from the check after exit 0, and the details follow it. The "/v/" path keeps
  // its hidden-looking name, because only the output's own hidden folder is rewritten.
  EXPECT_EQ(run.value, "Conversion failed: the output file " + q(out / "clip.png") +
                           " was not written\n\nError details:\nOutput #0, image2, to '" + o +
                           "/clip.png' from '/v/.pelmotravine-partial-abcdef/x.png':");
}

// Checks line splitting, the 20-line limit on details, long lines, invalid UTF-8 and volume on
// standard error.
TEST_F(FakeFfmpeg, StandardErrorLinesAndDetails) {
  const json call = {{"inputPath", "/v/a.png"}, {"outputFolder", out.string()}, {"quality", 1}};
  const std::string long_line(20000, 'x');
  std::string twenty_five, last_twenty;
  Lines twenty_five_console;
  for (int i = 1; i <= 25; ++i) {
    twenty_five += "stderr line " + std::to_string(i) + "\\n\n";
    twenty_five_console.push_back("[FFmpeg] line " + std::to_string(i));
    if (i >= 6) last_twenty += (i > 6 ? "\n" : "") + std::string("line ") + std::to_string(i);
  }
  const std::string twenty_fillers = join(Lines(20, "filler line"), "\n");
  struct Case {
    std::string script;
    Lines console;
    std::string answer;
  };
  // The cases show that "\r\n" and "\n" both end a line, and that a last line without "\n" ("c")
  // still counts. An exit without standard error output gives no details section, and a success
  // answer leaves warnings out.
  const std::vector<Case> cases = {
      {"stderr a\\r\\nb\\nc\nexit 1\n", {"[FFmpeg] a", "[FFmpeg] b", "[FFmpeg] c"},
       "FFmpeg failed with exit code: Some(1)\n\nError details:\na\nb\nc"},
      {twenty_five + "exit 1\n", twenty_five_console,
       "FFmpeg failed with exit code: Some(1)\n\nError details:\n" + last_twenty},
      {"exit 1\n", {}, "FFmpeg failed with exit code: Some(1)"},
      {"exit 255\n", {}, "FFmpeg failed with exit code: Some(255)"},
      {"output " + kWebp + "\nstderr warning\\n\nexit 0\n", {"[FFmpeg] warning"},
       "Conversion successful! Output: " + out.string() + "/a.webp"},
      {"stderr " + long_line + "\nstdout " + long_line + "\\r\\n\nexit 1\n",
       {"[FFmpeg] " + long_line, "[FFmpeg Output] " + long_line},
       "FFmpeg failed with exit code: Some(1)\n\nError details:\n" + long_line},
      // A line that is not valid UTF-8 is shown with U+FFFD in its place and
      // reading goes on: the 4 MB after it ("filler line\n" 333,334 times)
      // are printed and end the details.
      {"stderr before\\n\nstderr bad \\xff name\\n\nstderr after\\n\nstdout out \\xc3\\n\n"
       "stdout out after\\n\nstderr-bytes 4000000 filler line\\n\nexit 3\n",
       concat({"[FFmpeg] before", "[FFmpeg] bad \xef\xbf\xbd name", "[FFmpeg] after",
               "[FFmpeg Output] out \xef\xbf\xbd", "[FFmpeg Output] out after"},
              Lines(333334, "[FFmpeg] filler line")),
       "FFmpeg failed with exit code: Some(3)\n\nError details:\n" + twenty_fillers},
      {"stderr dying\\n\nkill 15\n", {"[FFmpeg] dying"},
       "FFmpeg failed with exit code: None\n\nError details:\ndying"},
  };
  const Lines head = {"Using FFmpeg at: " + q(ffmpeg), "Input: /v/a.png", "Output folder: " + out.string(),
                      "Output file: " + out.string() + "/a.webp", "Running FFmpeg..."};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.substr(0, 200));
    fs::remove_all(out);
    const auto run = box.run_script("convert_image_to_webp", call, c.script);
    EXPECT_EQ(run.value, c.answer);
    // Only a successful run prints the completion line.
    expect_console(run, head, c.console, run.ok ? Lines{"Image conversion completed successfully!"} : Lines{});
  }
}

// The driver's own standard output is closed or a broken pipe. The conversion must still finish
// and answer on standard error.
TEST_F(FakeFfmpeg, MissingOrBrokenStandardOutput) {
  const json call = {{"inputPath", "/v/a.mp4"}, {"outputFolder", out.string()}, {"fps", 1}, {"quality", 1}};
  for (auto mode : {Sandbox::Options::Stdout::Closed, Sandbox::Options::Stdout::BrokenPipe}) {
    Sandbox::Options options;
    options.stdout_mode = mode;
    // The 1000 extra lines keep the driver relaying to its broken standard output after the first
    // failed write. The last line writes the first image so that the checks pass.
    options.env["FAKE_FFMPEG_SCRIPT"] =
        box.script(kChatter + "stderr-lines 1000 more\\n\nbeside a_0001.webp " + kWebp + "\n")
            .string();
    const auto run = box.run("convert_to_webp", call.dump(), options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.value, "Conversion successful! Output: " + out.string());
  }
}

TEST_F(FakeFfmpeg, StandardInputIsTheNullDevice) {
  // Even when the driver itself has a readable standard input.
  Sandbox::Options options;
  // Any readable file works as the driver's standard input. A script file is simply a handy one to
  // make.
  options.stdin_path = box.script("some input\n");
  options.env["FAKE_FFMPEG_SCRIPT"] = box.script(record_line() + "output " + kWebp + "\n").string();
  const json call = {{"inputPath", "/v/a.png"}, {"outputFolder", out.string()}, {"quality", 1}};
  EXPECT_TRUE(box.run("convert_image_to_webp", call.dump(), options).ok);
  EXPECT_TRUE(recorded()["stdin_is_null"]);
}

// Checks how the driver quotes its folder in answers and console lines, and that such names reach
// FFmpeg unchanged.
TEST_F(FakeFfmpeg, UnusualCharactersInPaths) {
  // The program's own folder and the input path hold a space, quotes, an
  // apostrophe, a percent sign, a tab and letters outside ASCII.
  const fs::path home = res / "Bob's \"Tools\" 100% \xc3\xa9t\xc3\xa9\t\xe6\x97\xa5";
  fs::create_directories(home);
  // The driver looks for FFmpeg relative to its own folder, as the not-found message below shows,
  // so running this copy makes home the resource folder.
  fs::copy_file(box.driver(), home / "invoke_command");
  Sandbox::Options options;
  options.driver = home / "invoke_command";
  options.env["FAKE_FFMPEG_SCRIPT"] =
      box.script(record_line() + "beside " + script_path("my clip 100%_0001.webp") + " " + kWebp + "\n")
          .string();
  // The driver's quoted form: apostrophe and double quotes escaped with a backslash, the tab shown
  // as \t, and non-ASCII letters kept. "RES" marks where the sandbox path goes.
  const std::string shown = R"("RES/Bob\'s \"Tools\" 100% )" "\xc3\xa9t\xc3\xa9\\t\xe6\x97\xa5";
  auto expected_quoted = [&](const std::string& tail) {
    std::string text = shown + tail + "\"";
    // Replaces the three letters "RES" after the opening quote with the sandbox path. That path is
    // inserted verbatim, so it must hold no characters the driver would escape.
    text.replace(1, 3, res.string());
    return text;
  };
  const std::string input = (home / "my clip 100%.mp4").string();
  const json call = {{"inputPath", input}, {"outputFolder", (home / "out 'x'").string()},
                     {"fps", 1}, {"quality", 1}};

  auto run = box.run("convert_to_webp", call.dump(), options);
  EXPECT_EQ(run.value, "FFmpeg not found. Searched in:\n1. " + expected_quoted("/" PELMO_FFMPEG_NAME) +
                           "\n2. " + expected_quoted("/binaries/" PELMO_FFMPEG_NAME));
  EXPECT_EQ(run.out_lines(), Lines{"Resource dir: " + expected_quoted("")});

  box.place_fake(home / PELMO_FFMPEG_NAME);
  run = box.run("convert_to_webp", call.dump(), options);
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.out_lines().at(1), "Using FFmpeg at: " + expected_quoted("/" PELMO_FFMPEG_NAME));
  const json args = recorded()["args"];
  // The input path is passed unchanged, its "%" not doubled. Only the output pattern is altered.
  EXPECT_EQ(args[1], input);
  // Each "%" of the folder and the stem doubled, so that the numbered
  // images land under their literal names.
  std::string pattern = (home / "out 'x'" / "my clip 100%%_%04d.webp").string();
  // The first "100%" is the one in home's name. The folder's "%" is doubled like the stem's, which
  // the path above already holds as "100%%".
  pattern.replace(pattern.find("100%"), 4, "100%%");
  // Index 10 is the pattern, the last of the 11 arguments convert_to_webp passes.
  EXPECT_EQ(args[10], pattern);
}

// A symbolic link at a single-file output name, dangling or not, is refused
// like an existing output: FFmpeg would write through it, wherever it points.
TEST_F(FakeFfmpeg, SymbolicLinkAtTheOutputNameIsRefused) {
  const fs::path elsewhere = res / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(out);
  // The only target that exists. It is used by the last case, whose link therefore does not
  // dangle.
  std::ofstream(elsewhere / "kept.webp") << "keep me";
  struct Case {
    std::string name;
    json call;
    std::string output;
    fs::path target;
  };
  const std::string o = out.string();
  const std::vector<Case> cases = {
      {"convert_image_to_webp", {{"inputPath", "/i/a.png"}, {"outputFolder", o}, {"quality", 5}}, "a.webp",
       elsewhere / "a.webp"},
      {"convert_gif_to_webp", {{"inputPath", "/i/b.gif"}, {"outputFolder", o}, {"quality", 5}}, "b.webp",
       elsewhere / "b.webp"},
      {"convert_video_format", {{"inputPath", "/v/c.mov"}, {"outputFolder", o}, {"outputFormat", "mp4"}}, "c.mp4",
       elsewhere / "c.mp4"},
      {"convert_image_format",
       {{"inputPath", "/i/d.png"}, {"outputFolder", o}, {"outputFormat", "jpg"}, {"quality", 5}}, "d.jpg",
       elsewhere / "d.jpg"},
      // A link to a file that exists: that file stays as it was.
      {"convert_image_to_webp", {{"inputPath", "/i/e.png"}, {"outputFolder", o}, {"quality", 5}}, "e.webp",
       elsewhere / "kept.webp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.output);
    const fs::path link = out / c.output;
    // Each case uses its own output name, so links from earlier cases never stand in the way of
    // later ones.
    fs::create_symlink(c.target, link);
    // Decided before the run, so the check below can confirm that a dangling target was not
    // created through the link.
    const bool dangling = !fs::exists(c.target);
    const auto run = box.run_script(c.name, c.call, record_line() + "output written\n");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.value, "Conversion failed: the output file " + q(link) + " already exists as a symbolic link");
    // The record line never ran, so FFmpeg never started.
    EXPECT_FALSE(fs::exists(record_path)) << "FFmpeg was started";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), c.target);
    if (dangling) {
      EXPECT_FALSE(fs::exists(c.target));
    } else {
      EXPECT_EQ(read_file(c.target), "keep me");
    }
    // Each case expects no record file to exist before it runs.
    fs::remove(record_path);
  }
}

// Every entry under dir, by relative path: a file's bytes, "dir" for a
// folder, "-> target" for a symbolic link.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A sorted map, so two snapshots compare equal whatever order the iterator visits entries in.
  std::map<std::string, std::string> entries;
  // By default the iterator does not descend through symbolic links to folders, so a link is
  // listed once as a link.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    // Tested before is_directory, which follows the link, so a link to a folder is reported as a
    // link.
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = read_file(entry.path());
    }
  }
  return entries;
}

// A conversion that fails, by FFmpeg's exit or by the checks after it,
// leaves nothing new: no partial file under an output's name, no HLS
// subfolder made for it, no hidden folder; earlier outputs stay byte for
// byte. Running it again then succeeds, and HLS and image-sequence outputs
// replace the earlier ones.
TEST_F(FakeFfmpeg, FailedConversionLeavesNothingNew) {
  const std::string o = out.string();
  const json video = {{"inputPath", "/v/clip.mov"}, {"outputFolder", o}, {"outputFormat", "mp4"}};
  const json image = {{"inputPath", "/v/clip.png"}, {"outputFolder", o}, {"quality", 80}};
  const json icon = {{"inputPath", "/v/clip.png"}, {"outputFolder", o}, {"outputFormat", "ico"}, {"quality", 80}};
  const json hls = {{"inputPath", "/v/clip.webm"}, {"outputFolder", o}, {"segmentDuration", 1}};
  const json sequence = {{"inputPath", "/v/clip.mp4"}, {"outputFolder", o}, {"fps", 10}, {"quality", 80}};
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string what, name;
    json call;
    // Entries named "dir" are created as folders. Other entries become files holding those bytes.
    Files earlier;  // in the output folder before the runs
    std::string failing, succeeding;
    // The earlier HLS and image rows keep playlist1.ts and clip_0002.webp, because the succeeding
    // scripts write only playlist0.ts and clip_0001.webp.
    Files made;  // what the succeeding run leaves beside the unrelated file
  };
  const std::vector<Case> cases = {
      {"killed half way", "convert_video_format", video, {}, "output \\x00\\x00\\x00\\x08ftyp\nkill 9\n",
       "output " + kMoov + "\n", {{"clip.mp4", std::string("\0\0\0\x08moov", 8)}}},
      {"incomplete after exit code 0", "convert_image_to_webp", image, {},
       "output RIFF\\x00\\x01\\x00\\x00WEBPVP8L\\x00\n", "output " + kWebp + "\n",
       {{"clip.webp", std::string("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20)}}},
      {"a header, then a failure", "convert_image_format", icon, {}, "output \\x00\\x00\\x01\\x00\nexit 1\n",
       "output icon\n", {{"clip.ico", "icon"}}},
      {"the HLS subfolder made for it", "convert_to_hls", hls, {},
       "beside playlist0.ts ts\noutput #EXTM3U\\n\nexit 1\n", kHlsOutput,
       {{"clip", "dir"}, {"clip/playlist.m3u8", "#EXTM3U\n#EXTINF:1.0,\nplaylist0.ts\n#EXT-X-ENDLIST\n"},
        {"clip/playlist0.ts", "ts"}}},
      {"earlier HLS outputs", "convert_to_hls", hls,
       {{"clip", "dir"}, {"clip/playlist.m3u8", "earlier list"}, {"clip/playlist0.ts", "earlier ts"},
        {"clip/playlist1.ts", "earlier ts 1"}},
       "beside playlist0.ts new\nbeside playlist1.ts new\noutput #EXTM3U\\n\nkill 15\n", kHlsOutput,
       {{"clip", "dir"}, {"clip/playlist.m3u8", "#EXTM3U\n#EXTINF:1.0,\nplaylist0.ts\n#EXT-X-ENDLIST\n"},
        {"clip/playlist0.ts", "ts"}, {"clip/playlist1.ts", "earlier ts 1"}}},
      {"earlier images", "convert_to_webp", sequence, {{"clip_0001.webp", "earlier"}, {"clip_0002.webp", "earlier 2"}},
       "beside clip_0001.webp " + kWebp + "\nbeside clip_0002.webp x\nexit 1\n",
       "beside clip_0001.webp " + kWebp + "\n",
       {{"clip_0001.webp", std::string("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20)}, {"clip_0002.webp", "earlier 2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is rebuilt for each case, so snapshots see only this case's earlier files plus
    // unrelated.txt.
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(out / "unrelated.txt") << "keep";
    for (const auto& [name, bytes] : c.earlier) {
      if (bytes == "dir") {
        fs::create_directories(out / name);
      } else {
        std::ofstream(out / name) << bytes;
      }
    }
    const auto before = snapshot(out);

    auto run = box.run_script(c.name, c.call, c.failing);
    EXPECT_FALSE(run.ok) << run.value;
    // Compared with the snapshot taken before the run, so a partial file, a new subfolder or a
    // leftover hidden folder would all show up as a difference.
    EXPECT_EQ(snapshot(out), before);

    run = box.run_script(c.name, c.call, c.succeeding);
    EXPECT_TRUE(run.ok) << run.value;
    // The file outside the conversion must survive both runs.
    Files after = c.made;
    after["unrelated.txt"] = "keep";
    EXPECT_EQ(snapshot(out), after);
  }
}

// A single output file never replaces anything, not even a file or a link
// made at its name while FFmpeg ran: the conversion fails and what was made
// stays as it was.
TEST_F(FakeFfmpeg, OutputMadeMeanwhileIsRefused) {
  const fs::path elsewhere = res / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path output = out / "a.webp";
  const json call = {{"inputPath", "/i/a.png"}, {"outputFolder", out.string()}, {"quality", 5}};
  struct Case {
    std::string what, made_meanwhile, answer;
  };
  // The script makes the entry at the final path, outside the hidden folder, before "output"
  // writes the real file into the hidden folder.
  const std::vector<Case> cases = {
      {"a file", "write " + script_path(output) + " made meanwhile\n", "already exists"},
      {"a link to nothing", "link " + script_path(elsewhere / "a.webp") + " " + script_path(output) + "\n",
       "already exists as a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    const auto run = box.run_script("convert_image_to_webp", call, c.made_meanwhile + "output " + kWebp + "\n");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.value, "Conversion failed: the output file " + q(output) + " " + c.answer);
    // Only the entry made meanwhile remains, so the hidden folder and its output were removed.
    EXPECT_EQ(snapshot(out).size(), 1u);
    if (fs::is_symlink(output)) {
      EXPECT_EQ(fs::read_symlink(output), elsewhere / "a.webp");
      // The refusal did not write through the dangling link.
      EXPECT_FALSE(fs::exists(elsewhere / "a.webp"));
    } else {
      EXPECT_EQ(read_file(output), "made meanwhile");
    }
  }
}

// Checks what happens when the output folder text is empty.
TEST_F(FakeFfmpeg, EmptyOutputFolderTextCreatesNothing) {
  // The fake writes nothing at the root, so the answer names the missing file.
  const json call = {{"inputPath", "/v/clip.gif"}, {"outputFolder", ""}, {"quality", 5}};
  const auto run = box.run_script("convert_gif_to_webp", call, record_line());
  EXPECT_EQ(run.value, "Conversion failed: the output file \"/clip.webp\" was not written");
  // An empty folder text joins to "/clip.webp", and the driver creates no folder for it.
  EXPECT_EQ(recorded()["args"].back(), "/clip.webp");
}

}  // namespace
}  // namespace pelmo::test
