#include "command_target.hpp"

#include <filesystem>

#include "console.hpp"
#include "ffmpeg_names.hpp"
#include "output_folder.hpp"
#include "paths.hpp"
#include "quoted.hpp"

namespace pelmo::conversion {

namespace {

using webframe::Error;
using webframe::Result;

constexpr PathStyle kStyle = kNativePathStyle;

// The path as an absolute one, for FFmpeg started in another folder.
std::string absolute_path(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? local_file_arg(path) : cwd.string() + "/" + path;
}


// Creates the stem's folder and prints it.
Result<Target> hls_target(const Arguments& args, const std::string& stem) {
  Target target;
  target.named = join_path(args.folder, stem, kStyle);
  if (auto made = create_output_folder(target.named); !made) return made.error();
  target.checked = output_path(target.named, "playlist.m3u8", "", kStyle);
  console_line("Video output folder: " + target.named);
  target.input_arg = local_file_arg(args.input);
  if (hls_rewrites(target.checked)) {
    // The HLS writer would rewrite "%d" or "%v" in these names and has no
    // escape for them: FFmpeg runs in the subfolder and is given bare names.
    target.working_dir = target.named;
    target.input_arg = absolute_path(args.input);
    // "./" rather than "file:": the playlist lists each segment by the
    // name FFmpeg opened it with, after the last "/".
    target.output_arg = "./playlist.m3u8";
  } else {
    target.output_arg = local_file_arg(target.checked);
  }
  return target;
}

// Creates the output folder and prints it once more.
Result<Target> webp_sequence_target(const Arguments& args, const std::string& stem) {
  if (auto made = create_output_folder(args.folder); !made) return made.error();
  Target target;
  target.named = args.folder;
  target.checked = output_path(args.folder, stem, "_0001.webp", kStyle);
  target.input_arg = local_file_arg(args.input);
  // The image-sequence writer reads "%" in the name; only "%04d" is meant.
  target.output_arg =
      local_file_arg(output_path(escape_percent(args.folder), escape_percent(stem), "_%04d.webp", kStyle));
  console_line("Output folder: " + args.folder);
  return target;
}

// Creates the output folder and prints the output file.
Result<Target> single_file_target(const Arguments& args, const std::string& stem) {
  if (auto made = create_output_folder(args.folder); !made) return made.error();
  Target target;
  const std::string suffix = args.format ? "." + *args.format : ".webp";
  target.named = target.checked = output_path(args.folder, stem, suffix, kStyle);
  console_line("Output file: " + target.named);
  // FFmpeg's check for an existing output follows a symbolic link, so it
  // would write through a dangling one and create the file it points at,
  // wherever that is. These outputs are never overwritten: a link is refused.
  std::error_code ec;
  if (std::filesystem::symlink_status(target.named, ec).type() == std::filesystem::file_type::symlink) {
    return Error{"Conversion failed: the output file " + quoted_form(target.named) +
                 " already exists as a symbolic link"};
  }
  target.input_arg = local_file_arg(args.input);
  target.output_arg = local_file_arg(target.named);
  return target;
}

}  // namespace

Result<std::string> input_stem(Output output, const std::string& input) {
  const auto stem = file_stem(input, kStyle);
  // The HLS stem names a folder: "." or ".." would name this one or its parent.
  const bool folder_name = output == Output::HlsFolder && stem && (*stem == "." || *stem == "..");
  if (!stem || folder_name) return Error{"Invalid file name"};
  return *stem;
}

Result<Target> make_target(Output output, const Arguments& args, const std::string& stem) {
  switch (output) {
    case Output::HlsFolder:
      return hls_target(args, stem);
    case Output::WebpSequence:
      return webp_sequence_target(args, stem);
    case Output::WebpFile:
    case Output::FormatFile:
      break;
  }
  return single_file_target(args, stem);
}

}  // namespace pelmo::conversion
