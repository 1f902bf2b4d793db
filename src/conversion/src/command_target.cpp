#include "command_target.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "console.hpp"
#include "disk_room.hpp"
#include "ffmpeg_names.hpp"
#include "output_folder.hpp"
#include "paths.hpp"
#include "quoted.hpp"
#include "webframe/resource_dir.hpp"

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

// Why an output file cannot go to `path`: something is there already. A
// symbolic link is named as one: FFmpeg or a replacing move would have
// written through it or over it, wherever it points.
std::optional<std::string> existing_output(const std::string& path) {
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(path, ec).type();
  if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) return {};
  const std::string text = "the output file " + quoted_form(path) + " already exists";
  return type == std::filesystem::file_type::symlink ? text + " as a symbolic link" : text;
}

// The partial folder inside `parent` (the partial folders of dead runs there
// swept already); `made` says that `parent` was made for this output alone,
// so it goes with the partial folder when nothing lands in it.
Result<PartialFolder> partial_in(const std::string& parent, bool made = false) {
  auto partial = PartialFolder::make(parent);
  if (!partial) {
    if (made) ::rmdir(parent.c_str());
    // A full disk is named first: the page shows an error's beginning.
    std::string_view why = partial.error().text;
    const bool full = why.starts_with(kDiskFull);
    if (full) why.remove_prefix(kDiskFull.size());
    return Error{"Conversion failed: " + std::string(full ? kDiskFull : "") +
                 "could not make the hidden working folder in " + quoted_form(parent) + ": " + std::string(why)};
  }
  if (made) partial->remove_parent_too();
  return partial;
}

// Creates the stem's folder and prints it; the partial folder goes inside,
// so the playlist's relative segment names stay as they will be.
Result<Target> hls_target(const Arguments& args, const std::string& stem) {
  const std::string named = join_path(args.folder, stem, kStyle);
  auto made = create_output_folder(named);
  if (!made) return made.error();
  console_line("Video output folder: " + named);
  sweep_partial_folders(named);
  auto partial = partial_in(named, *made);
  if (!partial) return partial.error();
  Target target(named, std::move(*partial));
  target.checked = target.partial.file("playlist.m3u8");
  target.input_arg = local_file_arg(args.input);
  if (hls_rewrites(target.checked)) {
    // The HLS writer would rewrite "%d" or "%v" in these names and has no
    // escape for them: FFmpeg runs in the partial folder and is given bare names.
    target.working_dir = target.partial.path();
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
  console_line("Output folder: " + args.folder);
  sweep_partial_folders(args.folder);
  auto partial = partial_in(args.folder);
  if (!partial) return partial.error();
  Target target(args.folder, std::move(*partial));
  target.checked = target.partial.file(stem + "_0001.webp");
  target.input_arg = local_file_arg(args.input);
  // The image-sequence writer reads "%" in the name; only "%04d" is meant.
  target.output_arg =
      local_file_arg(output_path(escape_percent(target.partial.path()), escape_percent(stem), "_%04d.webp", kStyle));
  return target;
}

// Creates the output folder and prints the output file.
Result<Target> single_file_target(const Arguments& args, const std::string& stem) {
  if (auto made = create_output_folder(args.folder); !made) return made.error();
  const std::string name = stem + (args.format ? "." + *args.format : ".webp");
  const std::string named = output_path(args.folder, name, "", kStyle);
  console_line("Output file: " + named);
  // First, so that a move a killed run left half done at this very name is
  // finished or undone: the check below sees what is really there.
  sweep_partial_folders(args.folder);
  // These outputs are never overwritten: refused before any work is done.
  // The move into place refuses one made meanwhile.
  if (auto existing = existing_output(named)) return Error{"Conversion failed: " + *existing};
  auto partial = partial_in(args.folder);
  if (!partial) return partial.error();
  Target target(named, std::move(*partial));
  target.checked = target.partial.file(name);
  target.input_arg = local_file_arg(args.input);
  target.output_arg = local_file_arg(target.checked);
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

Result<void> place_output(Output output, Target& target) {
  PartialFolder& partial = target.partial;
  // A rename needs no room for the file, but a folder may need a new block
  // for the name: a full disk is said first there too.
  const auto full_first = [&partial](int err) {
    return means_no_room(err, partial.path(), kFfmpegWrite) ? std::string(kDiskFull) : std::string();
  };
  if (output == Output::HlsFolder || output == Output::WebpSequence) {
    // The playlist last: whoever reads it finds its segments in place.
    std::string failed;
    const int err = partial.move_all(output == Output::HlsFolder ? "playlist.m3u8" : "", failed);
    if (err == 0) return {};
    return Error{full_first(err) + "could not move " + quoted_form(join_path(target.named, failed, kStyle)) +
                 " into place: " + webframe::os_error_text(err)};
  }
  const int err = partial.move_new(target.checked.substr(target.checked.rfind('/') + 1));
  if (err == 0) return {};
  if (auto existing = existing_output(target.named); err == EEXIST && existing) return Error{*existing};
  return Error{full_first(err) + "could not move the output file into place at " + quoted_form(target.named) +
               ": " + webframe::os_error_text(err)};
}

}  // namespace pelmo::conversion
