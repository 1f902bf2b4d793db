// How a local path is handed to FFmpeg so that it is read as that file and
// nothing else: not as a protocol address, not as a numbered-file pattern.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelmo::conversion {

// True when text holds a NUL character, which no path on this system can.
bool has_nul(std::string_view text);

// A path that is not absolute gets "file:" in front, so that a name such as
// "http:clip.mp4", "pipe:1" or "a:b" is still a local file. Absolute paths
// are already unambiguous and stay as they are.
std::string local_file_arg(std::string_view path);

// Every "%" doubled: the image-sequence writer reads "%%" as one "%".
std::string escape_percent(std::string_view text);

// True when FFmpeg takes name for a numbered-file pattern when it picks the
// output format or a reader for an input: exactly one "%d" (with optional
// width digits, as in "%03d") and every other "%" doubled. Such an output
// name with an image extension gets the image-sequence writer, whatever
// writer the extension would pick.
bool is_frame_pattern(std::string_view name);

// True when FFmpeg's image-sequence writer puts a frame number into the
// path it is given, read whole (folders included): at least one "%d" (with
// optional width digits), each of which gets the number, and every other "%"
// part of "%%" or of "%" with digits before a "%". Such a path is written
// under its literal name only with the writer's "-update 1"; other writers
// ignore that option.
bool image_writer_numbers(std::string_view path);

// True when FFmpeg's image-sequence reader claims the input path by its name
// alone, before any other reader looks at the file: the extension is one of
// that reader's image extensions and the path (folders included) holds a
// frame pattern (as above), a "%" before a wildcard character ("*", "?",
// "[", "]", "{" or "}", which makes the whole path a wildcard pattern) or a
// bare "*", "?" or "{". Left to itself, the reader would then open other
// files, or none. Such an input is read as the one file it names only with
// "-pattern_type none"; no other input may get that option, which only that
// reader takes (the others refuse it).
bool image_reader_claims(std::string_view path);

// The extensions of the rule above, in lower case (FFmpeg compares them
// ignoring case).
std::span<const std::string_view> image_reader_extensions();

// True when FFmpeg's HLS writer would change the playlist path: it replaces
// "%v" in the playlist name (any case), and "%d" (with width digits) in the
// segment names made from it, and offers no escape for either.
bool hls_rewrites(std::string_view playlist_path);

// The "-q:v" value for the JPEG encoder, whose scale runs from 2 (best) to 31
// (worst): quality 100 gives 2, 1 (and 0) gives 31, linear and rounded in
// between; above 100 counts as 100.
unsigned jpeg_qscale(unsigned quality);

// True for output extensions that FFmpeg writes with its JPEG encoder.
bool is_jpeg_extension(std::string_view extension);

}  // namespace pelmo::conversion
