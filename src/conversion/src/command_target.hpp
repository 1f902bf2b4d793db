// Where a conversion command writes: the output's name, the folders it
// creates, and the names FFmpeg is given for its input and output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "partial_folder.hpp"
#include "webframe/result.hpp"

namespace pelmo::conversion {

// What a command read from its payload.
struct Arguments {
  std::string input;                   // inputPath
  std::string folder;                  // outputFolder
  std::optional<std::string> format;   // outputFormat, for the commands that read it
  std::vector<std::uint32_t> numbers;  // the whole-number keys, in reading order
};

// What a command writes, which decides how its output is named and checked
// and how much it prints.
enum class Output {
  HlsFolder,     // a folder named for the stem: playlist.m3u8 and its segments
  WebpSequence,  // stem_0001.webp, stem_0002.webp, ... in the output folder
  WebpFile,      // stem.webp
  FormatFile,    // stem.FORMAT, the format read from outputFormat
};

inline bool is_verbose(Output output) { return output == Output::HlsFolder || output == Output::WebpSequence; }

// The input's file stem, refused where it cannot name the output.
webframe::Result<std::string> input_stem(Output output, const std::string& input);

// Where a command writes and what FFmpeg is given for it. FFmpeg writes into
// the partial folder under the output's own file names; the files move to
// where `named` says only after place_output().
struct Target {
  Target(std::string output, PartialFolder folder) : named(std::move(output)), partial(std::move(folder)) {}

  std::string named;       // the output the console and the success text name
  std::string checked;     // the file looked at after FFmpeg's exit, in the partial folder
  std::string input_arg;   // input and output as FFmpeg is given them
  std::string output_arg;
  std::string working_dir;  // empty: the program's own
  PartialFolder partial;
};

// Creates the folder the output goes into and the partial folder in it,
// prints where the output goes and returns the target. A single output file
// that exists already, or a symbolic link in its place, is refused here.
webframe::Result<Target> make_target(Output output, const Arguments& args, const std::string& stem);

// Moves what FFmpeg wrote into place: a single file never replaces anything
// (one made meanwhile included); the files of an HLS folder or an image
// sequence replace those of the same names. The error is the reason, for
// "Conversion failed: ".
webframe::Result<void> place_output(Output output, Target& target);

}  // namespace pelmo::conversion
