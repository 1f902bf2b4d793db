// Unit tests: path rules in both styles, the quoted form, the argument
// reader, line splitting and the exit-code error text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "ffmpeg_names.hpp"
#include "ffmpeg_run.hpp"
#include "input_checks.hpp"
#include "lines.hpp"
#include "output_checks.hpp"
#include "paths.hpp"
#include "quoted.hpp"

namespace pelmo::conversion {
namespace {

using webframe::Json;

// One stem expectation: std::nullopt in `stem` means file_stem must report that the path names no
// file at all.
struct StemCase {
  std::string path;
  std::optional<std::string> stem;
};

// The Windows cases expect both "\" and "/" to separate, trailing separators and "." parts to be
// skipped, and only the last extension to go: "C:\a\clip.mp4\.\" gives "clip", and
// "movie.final.mkv" gives "movie.final". A name that is only a dot plus extension, like ".png", is
// kept whole, and a bare trailing dot is dropped ("name." gives "name"). Drives, roots, UNC
// shares, the "\\?\" prefix alone and any path ending in ".." give no stem.
TEST(PathRules, WindowsStem) {
  const std::vector<StemCase> cases = {
      {R"(C:\Videos\My Clip.mp4)", "My Clip"},
      {"movie.final.mkv", "movie.final"},
      {R"(C:\photos\holiday.final.png)", "holiday.final"},
      {R"(C:\photos\album\)", "album"},
      {R"(C:\photos\.png)", ".png"},
      {R"(C:\clips\.mov)", ".mov"},
      {R"(C:\a\name.)", "name"},
      {"D:/Out/clip.mp4", "clip"},
      {R"(C:\a\clip.mp4\.\)", "clip"},
      {R"(\\?\C:\Apps\Tool\x.exe)", "x"},
      {R"(\\server\share\dir\file.txt)", "file"},
      {"", std::nullopt},
      {"C:", std::nullopt},
      {R"(C:\)", std::nullopt},
      {R"(\)", std::nullopt},
      {R"(\\server\share)", std::nullopt},
      {R"(\\server\share\)", std::nullopt},
      {R"(\\?\C:\)", std::nullopt},
      {R"(C:\a\..)", std::nullopt},
      {R"(.\.)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The path is streamed into the failure message so that a broken case can be told apart inside
    // the loop.
    EXPECT_EQ(file_stem(c.path, PathStyle::Windows), c.stem) << c.path;
  }
}

// The same rules as the Windows cases, with "/" as the only separator; "///" and "." leave nothing
// after trimming, so they give no stem.
TEST(PathRules, PosixStem) {
  const std::vector<StemCase> cases = {
      {"/home/u/My Clip.mp4", "My Clip"},
      {"movie.final.mkv", "movie.final"},
      {"/photos/album/", "album"},
      {"/photos/.png", ".png"},
      {"/a/name.", "name"},
      {"/a/clip.mp4/./", "clip"},
      // Only "/" separates; a backslash belongs to the name.
      {R"(C:\Videos\My Clip.mp4)", R"(C:\Videos\My Clip)"},
      {R"(dir/back\slash.tar.gz)", R"(back\slash.tar)"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {".", std::nullopt},
      {"./.", std::nullopt},
      {"/a/..", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem(c.path, PathStyle::Posix), c.stem) << c.path;
  }
}

// join_path adds a separator only when the base does not already end with one. Under Windows style
// a trailing "/" counts, so "D:/Out/" joins directly while "D:/Out" gets a backslash. A bare drive
// "D:" gets none, and an empty base returns the name alone. Under Posix style a trailing backslash
// is not a separator, so "out\" becomes "out\/x".
TEST(PathRules, JoinAndOutputNames) {
  struct Case {
    PathStyle style;
    std::string base, name, joined;
  };
  const std::vector<Case> joins = {
      {PathStyle::Windows, R"(D:\Out)", "My Clip", R"(D:\Out\My Clip)"},
      {PathStyle::Windows, R"(D:\Out\)", "My Clip", R"(D:\Out\My Clip)"},
      {PathStyle::Windows, "D:/Out", "My Clip", R"(D:/Out\My Clip)"},
      {PathStyle::Windows, "D:/Out/", "My Clip", "D:/Out/My Clip"},
      {PathStyle::Windows, "D:", "My Clip", "D:My Clip"},
      {PathStyle::Windows, "", "My Clip", "My Clip"},
      {PathStyle::Posix, "/out", "My Clip", "/out/My Clip"},
      {PathStyle::Posix, "/out/", "My Clip", "/out/My Clip"},
      {PathStyle::Posix, "/", "x", "/x"},
      {PathStyle::Posix, R"(out\)", "x", R"(out\/x)"},
      {PathStyle::Posix, "", "x", "x"},
  };
  for (const auto& c : joins) EXPECT_EQ(join_path(c.base, c.name, c.style), c.joined) << c.base;

  // Output names are concatenations: a trailing separator is kept, doubled.
  EXPECT_EQ(output_path(R"(D:\Out\My Clip)", "playlist.m3u8", "", PathStyle::Windows),
            R"(D:\Out\My Clip\playlist.m3u8)");
  // Unlike join_path, output_path always puts the style's separator between folder and stem plus
  // suffix: "D:\Frames\" + "\" + "clip" + "_%04d.webp" gives the doubled backslash.
  EXPECT_EQ(output_path(R"(D:\Frames\)", "clip", "_%04d.webp", PathStyle::Windows),
            R"(D:\Frames\\clip_%04d.webp)");
  // An empty folder still gets the separator, so the result is rooted ("\clip.webp") rather than
  // the bare name that join_path would return.
  EXPECT_EQ(output_path("", "clip", ".webp", PathStyle::Windows), R"(\clip.webp)");
  EXPECT_EQ(output_path("/out/", "clip", ".webp", PathStyle::Posix), "/out//clip.webp");
  EXPECT_EQ(output_path("", "clip", ".webp", PathStyle::Posix), "/clip.webp");
  // The suffix is appended verbatim, even a lone ".", after a stem that itself holds a dot.
  EXPECT_EQ(output_path("/o", "party.2024", ".", PathStyle::Posix), "/o/party.2024.");
}

// is_frame_pattern counts conversions. "%%" is a literal percent and is skipped, so
// "/100%%/a%d.png" still has exactly one %d, while "%%d" has none. A width such as "%03d" still
// counts. A "%x", a "%" before a space or at the end, or two %d each make the name plain.
TEST(FfmpegNames, PatternsFfmpegWouldRead) {
  // A name is taken for a numbered-file pattern only with exactly one %d.
  const std::vector<std::pair<std::string, bool>> frames = {
      {"/o/spin%03d.webp", true}, {"/o/a%d.png", true}, {"/100%%/a%d.png", true},
      {"/o/Sale 50% off.webp", false}, {"/o/a%%d.png", false}, {"/o/a%d%d.png", false},
      {"/o/plain.png", false}, {"/o/end%", false}, {"/o/a%x.png", false}};
  for (const auto& [name, pattern] : frames) EXPECT_EQ(is_frame_pattern(name), pattern) << name;

  // The image writer puts the number into every %d of the whole path.
  const std::vector<std::pair<std::string, bool>> written = {
      {"/o/a%d.png", true},        {"/o/%d%d.png", true},         {"/o/d%d/.p-1/%d.png", true}, {"/o/d%d/a.png", true},
      {"/o/%03d/%2d%%.png", true}, {"file:x%d/a.png", true},      {"/o/a%5%b%d.png", true},     {"/o/plain.png", false},
      {"/o/a%%d.png", false},      {"/o/50% off/a%d.png", false}, {"/o/a%d%x.png", false},      {"/o/a%d%", false},
      {"/o/a%-2d.png", false}};
  // image_writer_numbers looks at the whole path, folders and a "file:" prefix included, and
  // accepts several %d. The cases expect false for a path with no %d, or with "% off", "%x", a
  // trailing "%" or the left-aligned "%-2d" anywhere in it.
  for (const auto& [path, numbered] : written) EXPECT_EQ(image_writer_numbers(path), numbered) << path;

  // The image-sequence reader claims an input with its own extensions by a
  // number pattern, a wildcard after "%" anywhere in the path, or a bare
  // "*", "?" or "{".
  const std::vector<std::pair<std::string, bool>> inputs = {
      {"/i/100%d done.png", true}, {"/i/a%03d.JPEG", true},   {"file:a%d.tif", true},
      {"/i/a%d.webp", true},       {"/i/a%?.jpg", true},      {"/i/b%*c.PNG", true},
      {"/i/sale%*/pic.png", true}, {"/i/a%[1].bmp", true},    {"/i/a%]b.png", true},
      {"/i/a%{x}.tiff", true},     {"/i/a%%?.png", true},     {"/i/a?%%d.png", true},
      {"/i/a*.jpg", true},         {"/i/a{b.tif", true},      {"/i/spin%03d.gif", false},
      {"/i/g%?.gif", false},       {"/i/a%d.ico", false},     {"/i/take%2d.mov", false},
      {"/i/a%?.mp4", false},       {"/i/50% off.png", false}, {"/i/a%%*x.gif", false},
      {"/i/a[1].png", false},      {"/i/a%%d.png", false},    {"/i/a%d%d.png", false},
      {"/i.png/a%d", false},       {"/i/a%d.png.", false},    {"/i/a%?", false}};
  // image_reader_claims needs the path to end in one of the reader's extensions, in any letter
  // case (".JPEG", ".PNG"). ".gif", ".ico", ".mov" and ".mp4" fail, as do a trailing "." and an
  // extension that sits only on a folder. A "[" or "]" counts only after "%", so "a%[1].bmp" is
  // claimed and "a[1].png" is not. "?", "*" and "{" count bare, so "a%%?.png" is claimed through
  // its "?".
  for (const auto& [name, claimed] : inputs) EXPECT_EQ(image_reader_claims(name), claimed) << name;

  // The HLS writer rewrites %d and %v (with widths) and finds "%v" in any case.
  const std::vector<std::pair<std::string, bool>> hls = {
      {"/o/a%d/playlist.m3u8", true}, {"/o/x%v/playlist.m3u8", true}, {"/o/x%V/p.m3u8", true},
      {"/o/%3d/p.m3u8", true}, {"/o/a%%v/p.m3u8", true}, {"/o/Sale 50% off/playlist.m3u8", false},
      {"/o/a%%d/p.m3u8", false}, {"/o/100%/p.m3u8", false}};
  // "%v" is matched as plain text in any case, so "a%%v" counts while "a%%d" does not; a "%"
  // followed by a space or "/" rewrites nothing.
  for (const auto& [path, rewrites] : hls) EXPECT_EQ(hls_rewrites(path), rewrites) << path;

  // Every "%" is doubled, including each one of an existing "%%": "50%" becomes "50%%" and "%%"
  // becomes "%%%%".
  EXPECT_EQ(escape_percent("/a 50%/b%%_"), "/a 50%%/b%%%%_");
  EXPECT_EQ(local_file_arg("/abs/http:x"), "/abs/http:x");
  // A relative path gets the "file:" prefix even when it already looks like a URL ("http:x") or an
  // option ("-o/x"); an absolute path is kept as it is.
  EXPECT_EQ(local_file_arg("http:x"), "file:http:x");
  EXPECT_EQ(local_file_arg("-o/x"), "file:-o/x");
  // The length argument is needed: a string built from the plain literal would stop at the NUL.
  EXPECT_TRUE(has_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(has_nul("ab"));
}

// jpeg_qscale maps quality to a scale from 31 down to 2, so a higher quality gives a lower number.
// 0, 1 and 2 all give 31, 50 gives 17 and 85 gives 6. Anything from 99 up, including the largest
// unsigned value, gives 2.
TEST(FfmpegNames, JpegScaleRunsFromWorstToBest) {
  const std::vector<std::pair<unsigned, unsigned>> cases = {
      {0, 31}, {1, 31}, {2, 31}, {50, 17}, {85, 6}, {99, 2}, {100, 2}, {101, 2}, {4294967295u, 2}};
  for (const auto& [quality, scale] : cases) EXPECT_EQ(jpeg_qscale(quality), scale) << quality;
  // Starting above 31 lets the first comparison pass; the loop then checks that the scale never
  // rises as quality goes from 1 to 100.
  unsigned last = 32;
  for (unsigned q = 1; q <= 100; ++q) {
    EXPECT_LE(jpeg_qscale(q), last) << q;
    last = jpeg_qscale(q);
  }
  // The extension is matched without regard to case and without a leading dot; "jpe" is not
  // accepted.
  EXPECT_TRUE(is_jpeg_extension("JPG"));
  EXPECT_TRUE(is_jpeg_extension("jpeg"));
  EXPECT_FALSE(is_jpeg_extension("jpe"));
}

TEST(OutputChecks, FilesThatAreNotWhatTheyClaim) {
  // The process id keeps concurrent runs of the suite from sharing one folder.
  const auto dir = std::filesystem::temp_directory_path() / ("pelmo-checks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The ofstream is a temporary, so it is flushed and closed at the end of the statement, and the
  // file is complete before the returned path is checked.
  auto file = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes, which would end a plain literal.
  const std::string riff = "RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0"s;
  const std::string box64 = "\0\0\0\x01mdat\0\0\0\0\0\0\0\x10"s;  // a 16-byte box with a 64-bit size
  struct Case {
    std::string name, bytes, problem;  // problem: empty when the file passes
  };
  // WebP and box files are judged by structure. One byte past the RIFF data, or a RIFF header
  // alone, is incomplete. So is a media box whose size runs past the file, or one that runs to the
  // end with no index after it. A one-byte .mkv passes, while an empty .png fails as empty.
  const std::vector<Case> cases = {
      {"a.webp", riff, ""},
      {"b.WEBP", riff + "x", "incomplete"},
      {"c.webp", "RIFF"s, "incomplete"},
      {"d.mp4", "\0\0\0\x08" "ftyp\0\0\0\x08moov"s, ""},
      {"e.mov", box64 + "\0\0\0\x08moov"s, ""},
      {"f.m4a", "\0\0\0\x08" "ftyp\0\0\0\x20mdat"s, "incomplete"},  // cut off inside its media
      {"g.mp4", "\0\0\0\x08" "ftyp\0\0\0\0mdat"s, "incomplete"},    // media to the end, no index
      {"h.mkv", "x", ""},
      {"i.png", "", "empty"},
  };
  for (const auto& c : cases) {
    const auto checked = check_output_file(file(c.name, c.bytes));
    // error() is read only for a failed result; a passing one yields an empty problem.
    const std::string problem = checked ? "" : checked.error().text;
    // Pass or fail must match whether a problem is expected; on failure the expected word only has
    // to occur somewhere in the text.
    EXPECT_EQ(!checked, !c.problem.empty()) << c.name << " " << problem;
    if (!checked && !c.problem.empty()) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  EXPECT_NE(check_output_file((dir / "absent.png").string()).error().text.find("was not written"), std::string::npos);
  // A path that exists but is a directory fails too.
  EXPECT_FALSE(check_output_file(dir.string()));  // a folder is no output file

  // HLS: complete, with its segments present (relative and absolute names).
  file("s0.ts", "ts");
  // CRLF line ends, with one segment named relative to the folder and the same segment named by
  // its absolute path; both must resolve to the existing s0.ts.
  const std::string list = "#EXTM3U\r\n#EXTINF:1.0,\r\ns0.ts\r\n#EXTINF:1.0,\r\n" + (dir / "s0.ts").string() +
                           "\r\n#EXT-X-ENDLIST\r\n";
  EXPECT_TRUE(check_hls_output(dir.string(), file("p.m3u8", list)));
  // Without #EXT-X-ENDLIST the playlist counts as incomplete, even though its segment exists.
  EXPECT_FALSE(check_hls_output(dir.string(), file("q.m3u8", "#EXTM3U\n#EXTINF:1.0,\ns0.ts\n")));
  // This playlist has an end marker but lacks the #EXTM3U header and names a segment that was
  // never written.
  EXPECT_FALSE(check_hls_output(dir.string(), file("r.m3u8", "#EXTINF:1.0,\ns1.ts\n#EXT-X-ENDLIST\n")));
  // EXPECT failures do not stop the test, so the folder is still removed here after any of them.
  std::filesystem::remove_all(dir);
}

// is_animated_webp needs "RIFF", then "WEBP", then a "VP8X" chunk, and reads the flags byte at
// offset 20: 12 header bytes, 4 for the chunk tag and 4 for its size. A head of 21 bytes is
// therefore enough, and one of 20 is not. The flag cases show that the 0x02 bit alone decides:
// 0x3e has it and is animated, while 0xfd has every bit but it and is not.
TEST(InputChecks, AnimatedWebpByItsHeader) {
  using namespace std::string_literals;
  const std::string webp = "RIFF\x40\0\0\0WEBP"s;
  // Builds the VP8X chunk with the given flags byte placed right after the chunk size, followed by
  // the rest of the chunk.
  auto vp8x = [&](char flags) { return webp + "VP8X\x0a\0\0\0"s + flags + "\0\0\0\x3f\0\0\x3f\0\0"s; };
  struct Case {
    std::string head;
    bool animated;
  };
  const std::vector<Case> cases = {
      {vp8x('\x02'), true},
      {vp8x('\x12'), true},                // animated, with alpha
      {vp8x('\x3e'), true},                // every flag
      {vp8x('\x02').substr(0, 21), true},  // up to the flags byte
      {vp8x('\x10'), false},               // still, with alpha
      {vp8x('\0'), false},
      {vp8x('\xfd'), false},                        // every flag but animation
      {vp8x('\x02').substr(0, 20), false},          // cut before the flags byte
      {webp + "VP8 \x0a\0\0\0\x02\0\0\0"s, false},  // lossy
      {webp + "VP8L\x0a\0\0\0\x02\0\0\0"s, false},  // lossless
      {"RIFF\x40\0\0\0WAVEVP8X\x0a\0\0\0\x02"s, false},
      {"RIFX\x40\0\0\0WEBPVP8X\x0a\0\0\0\x02"s, false},
      {"RIFF"s, false},
      {"", false},
  };
  // PrintToString escapes the head's NUL and control bytes for the failure message.
  for (const auto& c : cases) EXPECT_EQ(is_animated_webp(c.head), c.animated) << testing::PrintToString(c.head);

  // Read from the file: a name says nothing; what cannot be read is left to FFmpeg.
  const auto dir = std::filesystem::temp_directory_path() / ("pelmo-inputs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A .png name with animated WebP content is reported, and a .webp name with still content is
  // not: only the bytes count.
  std::ofstream(dir / "moving.png", std::ios::binary) << vp8x('\x02');
  std::ofstream(dir / "still.webp", std::ios::binary) << vp8x('\x10');
  EXPECT_EQ(unreadable_image((dir / "moving.png").string()), "FFmpeg cannot read animated WebP images");
  EXPECT_EQ(unreadable_image((dir / "still.webp").string()), std::nullopt);
  // A missing file and, next, a directory both give no message, leaving the error to FFmpeg.
  EXPECT_EQ(unreadable_image((dir / "absent.webp").string()), std::nullopt);
  EXPECT_EQ(unreadable_image(dir.string()), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "fifo.webp").c_str(), 0600), 0);  // no writer: never waited on
  // On POSIX, opening a FIFO for reading blocks while it has no writer, so a blocking open here
  // would hang the test instead of failing it.
  EXPECT_EQ(unreadable_image((dir / "fifo.webp").string()), std::nullopt);
  std::filesystem::remove_all(dir);
}

// ErrorLineWatch is fed one line per see() call. In these first lines the failure phrases sit only
// inside quoted paths, metadata values, the Input/Output headers or a harmless stream note. None
// of them may count.
TEST(OutputChecks, ErrorLinesThatMeanFailure) {
  ErrorLineWatch watch;
  watch.see("Input #0, mov,mp4, from 'No space left on device.mp4':");
  watch.see("Output #0, mp4, to 'Error writing trailer.mp4':");
  watch.see("    title           : No space left on device, is muxed as a private data stream");
  watch.see("[mpegts @ 0x5] Stream 0, codec h264, is fine");
  // Paths FFmpeg quotes inside its messages.
  watch.see(
      "[image2 @ 0x5] The specified filename '/o/No space left on device.png' does not contain an image "
      "sequence pattern or a pattern is invalid.");
  watch.see(
      "[image2 @ 0x5] The specified filename '/o/Error closing file/a.png' does not contain an image "
      "sequence pattern or a pattern is invalid.");
  watch.see("[hls @ 0x5] Opening '/o/Error writing trailer/playlist0.ts' for writing");
  watch.see("frame=  1\r[hls @ 0x5] Opening '/o/x: No space left on device/playlist.m3u8' for writing");
  watch.see("[hls @ 0x5] Opening '/o/a, codec vp9, is muxed as a private data stream/playlist0.ts' for writing");
  EXPECT_TRUE(watch.check_writes());
  EXPECT_TRUE(watch.private_data_codecs().empty());
  EXPECT_FALSE(watch.reported_no_space());
  // Each "\r"-separated part of a line is read on its own. The same codec reported for two streams
  // is listed once.
  watch.see("frame=  1\rframe=  2\r[mpegts @ 0x5] Stream 1, codec vp8, is muxed as a private data stream");
  watch.see("[mpegts @ 0x5] Stream 2, codec vp8, is muxed as a private data stream");
  watch.see("frame=9\r[out @ 0x5] av_interleaved_write_frame(): No space left on device\rframe=10");
  watch.see("Error closing file /o/a.mp4: No space left on device");
  EXPECT_EQ(watch.private_data_codecs(), std::vector<std::string>{"vp8"});
  // The first failure line wins, so the later "Error closing file" line is not the one reported.
  // Only the "\r"-separated part holding the phrase is quoted, without the frame counters around
  // it.
  EXPECT_EQ(watch.check_writes().error().text,
            "FFmpeg reported a failure: [out @ 0x5] av_interleaved_write_frame(): No space left on device");
  EXPECT_TRUE(watch.reported_no_space());
  // Each of FFmpeg's phrases where FFmpeg puts it.
  for (const std::string line : {"Error writing trailer of /o/a.mp4: Invalid argument",
                                 "[image2 @ 0x5] Error closing file /o/a.png: Input/output error",
                                 "frame=0\rOutput file is empty, nothing was encoded (check -ss / -t / -frames)",
                                 "[mp4 @ 0x5] [aac @ 0x6] Error writing trailer: No space left on device"}) {
    // A fresh watch per line keeps one line's failure from masking the next.
    ErrorLineWatch one;
    one.see(line);
    EXPECT_FALSE(one.check_writes()) << line;
    // Only the line whose reason is ": No space left on device" sets reported_no_space; the other
    // three fail for other reasons.
    EXPECT_EQ(one.reported_no_space(), line.ends_with(": No space left on device")) << line;
  }
  // A full disk reported after another failure still counts.
  ErrorLineWatch later;
  // reported_no_space is tracked apart from the first failure, so it turns true even though the
  // trailer error came first.
  later.see("Error writing trailer of /o/a.mp4: Invalid argument");
  later.see("frame=9\r[out @ 0x5] av_interleaved_write_frame(): No space left on device");
  EXPECT_TRUE(later.reported_no_space());
}

TEST(QuotedForm, EscapesWhatCannotBeSeen) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(C:\Apps\Tool\ffmpeg-x86_64-pc-windows-msvc.exe)",
       R"("C:\\Apps\\Tool\\ffmpeg-x86_64-pc-windows-msvc.exe")"},
      {R"(\\?\C:\Apps\Tool\ffmpeg-x86_64-pc-windows-msvc.exe)",
       R"("\\\\?\\C:\\Apps\\Tool\\ffmpeg-x86_64-pc-windows-msvc.exe")"},
      {R"(C:\Users\O'Neil)", R"("C:\\Users\\O\'Neil")"},
      {"/opt/Bob's \"Tools\"", R"("/opt/Bob\'s \"Tools\"")"},
      {std::string("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      // Combining marks are escaped; precomposed letters and other scripts are not.
      {"e\xcc\x81", R"("e\u{301}")"},
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      // Zero-width joiner (format), no-break space, line separator, private use, unassigned.
      {"\xe2\x80\x8d\xc2\xa0\xe2\x80\xa8\xee\x80\x80\xf4\x8f\xbf\xbf",
       R"("\u{200d}\u{a0}\u{2028}\u{e000}\u{10ffff}")"},
      {"\xf0\x9f\x8e\xac", "\"\xf0\x9f\x8e\xac\""},
      // Bytes that are not UTF-8 are shown one by one.
      {"caf\xe9/\xff", R"("caf\xE9/\xFF")"},
  };
  for (const auto& [path, form] : cases) EXPECT_EQ(quoted_form(path), form) << path;
}

TEST(ArgumentReader, ReadsTextsAndNumbers) {
  // The raw JSON " a\\b " decodes to a single backslash, so the text comes back with its spaces
  // and backslash untouched.
  const webframe::Payload payload = Json::parse(
      R"({"inputPath":" a\\b ","quality":0,"max":4294967295,"app":1,"overwrite":true})");
  const ArgumentReader args("convert_image_to_webp", payload);
  EXPECT_EQ(*args.text("inputPath"), " a\\b ");
  // Both ends of the u32 range are accepted: 0 and 4294967295.
  EXPECT_EQ(*args.u32("quality"), 0u);
  EXPECT_EQ(*args.u32("max"), 4294967295u);
}

// Every error carries the same prefix naming key and command. Keys are matched exactly ("Quality"
// is missing), and an array or null payload reads as missing keys too. Numbers written with a
// fraction or exponent are refused as floating point even when whole, with 1e2 shown as `100.0`.
// Integers outside 0..4294967295 are refused as invalid values rather than invalid types.
TEST(ArgumentReader, RejectsWithTheReaderText) {
  const std::string prefix = "invalid args `quality` for command `convert_image_to_webp`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "command convert_image_to_webp missing required key quality"},
      {R"({"Quality":80})", "command convert_image_to_webp missing required key quality"},
      {R"([80])", "command convert_image_to_webp missing required key quality"},
      {R"(null)", "command convert_image_to_webp missing required key quality"},
      {R"({"quality":"80"})", R"(invalid type: string "80", expected u32)"},
      {R"({"quality":10.0})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"quality":80.5})", "invalid type: floating point `80.5`, expected u32"},
      {R"({"quality":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"quality":null})", "invalid type: null, expected u32"},
      {R"({"quality":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"quality":[80]})", "invalid type: sequence, expected u32"},
      {R"({"quality":{"v":80}})", "invalid type: map, expected u32"},
      {R"({"quality":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"quality":4294967296})", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [json, reason] : cases) {
    const webframe::Payload payload = Json::parse(json);
    const auto got = ArgumentReader("convert_image_to_webp", payload).u32("quality");
    // ASSERT ends the test before error() is read if a value came back.
    ASSERT_FALSE(got.has_value()) << json;
    EXPECT_EQ(got.error().text, prefix + reason) << json;
  }

  // text() refuses null and integers with the same prefix, naming the type it got.
  const webframe::Payload text_payload = Json::parse(R"({"inputPath":null,"n":5})");
  EXPECT_EQ(ArgumentReader("convert_to_hls", text_payload).text("inputPath").error().text,
            "invalid args `inputPath` for command `convert_to_hls`: invalid type: null, expected a string");
  EXPECT_EQ(ArgumentReader("convert_to_hls", text_payload).text("n").error().text,
            "invalid args `n` for command `convert_to_hls`: invalid type: integer `5`, expected a string");

  // A binary payload has no keys at all and gets its own message.
  const webframe::Payload bytes = webframe::Bytes{1, 2, 3};
  EXPECT_EQ(ArgumentReader("convert_to_hls", bytes).text("inputPath").error().text,
            "invalid args `inputPath` for command `convert_to_hls`: command convert_to_hls expected a "
            "value for key inputPath but the IPC call used a bytes payload");
}

// Feeds the stream in the given chunk size and collects the lines.
std::vector<std::string> split(const std::string& stream, std::size_t chunk) {
  // Runs one LineSplitter over the stream in pieces of `chunk` bytes; the last piece may be
  // shorter.
  std::vector<std::string> lines;
  LineSplitter splitter;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    splitter.feed(std::string_view(stream).substr(pos, chunk), take);
  }
  // finish hands over a last line that had no line end; without it, "a\r\nb\nc" would lose "c".
  splitter.finish(take);
  return lines;
}

// A line ends at "\n", and one "\r" right before it is removed. A lone "\r" stays in the line, so
// progress updates joined by "\r" form one line. In "a\r\r\n" only the last "\r" goes, and a "\r"
// at the very end of the stream is kept because no "\n" followed. "\n\n" gives two empty lines,
// and an empty stream gives none.
TEST(LineSplitting, LineEndsAndChunkBorders) {
  // Three buffers and 17 bytes, so the line spans four reads and does not end on a read border.
  const std::string long_line(3 * kReadBufferSize + 17, 'x');
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"frame=1\rframe=2\r\nnext\n", {"frame=1\rframe=2", "next"}},
      {"a\r\r\n", {"a\r"}},
      {"tail\r", {"tail\r"}},
      {"\n\n", {"", ""}},
      {"", {}},
      {long_line + "\r\n" + long_line, {long_line, long_line}},
  };
  for (const auto& [stream, expected] : cases) {
    // Whole reads of the real buffer size, and one byte at a time so every
    // "\r\n" and every line is cut between reads.
    EXPECT_EQ(split(stream, kReadBufferSize), expected);
    EXPECT_EQ(split(stream, 1), expected);
  }
}

// Accepted: ASCII with two-, three- and four-byte sequences. Refused, in order: a byte never used
// in UTF-8, a lead byte with nothing after it, an overlong form, an encoded surrogate, a value
// above U+10FFFF, a three-byte sequence cut short, and a stray continuation byte after valid text.
TEST(LineSplitting, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xac"));
  for (const std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                "\xe6\x97", "ok\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// Without lines the text holds only the exit code. With lines, "\n\nError details:\n" follows, and
// the lines are joined by "\n" with none after the last.
TEST(ExitCodeText, DetailsHoldTheLastTwentyLines) {
  FfmpegExit exit{1, {}};
  EXPECT_EQ(exit_code_error_text(exit), "FFmpeg failed with exit code: Some(1)");

  exit.error_lines = {"a", "b", "c"};
  EXPECT_EQ(exit_code_error_text(exit), "FFmpeg failed with exit code: Some(1)\n\nError details:\na\nb\nc");

  exit.error_lines.clear();
  for (int i = 1; i <= 25; ++i) exit.error_lines.push_back("line " + std::to_string(i));
  std::string details;
  for (int i = 6; i <= 25; ++i) details += (i > 6 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(exit_code_error_text(exit), "FFmpeg failed with exit code: Some(1)\n\nError details:\n" + details);

  // exit_code_text renders the optional code as Some(n) or None, a negative code included.
  EXPECT_EQ(exit_code_text(-1), "Some(-1)");
  EXPECT_EQ(exit_code_text(std::nullopt), "None");
}

}  // namespace
}  // namespace pelmo::conversion
