#include "pelmo/conversion/commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "pelmo/conversion/args.hpp"
#include "pelmo/conversion/console.hpp"
#include "pelmo/conversion/ffmpeg_locate.hpp"
#include "pelmo/conversion/ffmpeg_names.hpp"
#include "pelmo/conversion/ffmpeg_run.hpp"
#include "pelmo/conversion/output_checks.hpp"
#include "pelmo/conversion/paths.hpp"
#include "pelmo/conversion/quoted.hpp"

namespace pelmo::conversion {

namespace {

constexpr PathStyle kStyle = kNativePathStyle;
const std::string kBanner(40, '=');

const std::string kNulPath = "Invalid path: contains a NUL character";

CommandResult error(std::string text) { return {false, std::move(text)}; }
CommandResult success(const std::string& output) {
  return {true, "Conversion successful! Output: " + output};
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder above path, or "" when there is none.
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

// Creates path with every missing parent; an existing folder is no error.
// Returns 0 or the errno of the step that failed.
int create_dir_all(const std::string& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const std::string parent = parent_of(path);
    if (parent.empty() || parent == path) return err;
    if (int parent_err = create_dir_all(parent)) return parent_err;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  if (is_dir(path)) return 0;
  return err;
}

std::optional<CommandResult> create_output_folder(const std::string& path) {
  if (int err = create_dir_all(path)) {
    return error("Failed to create output folder: " + webframe::os_error_text(err));
  }
  return std::nullopt;
}

// FFmpeg's argument list from the input and output as FFmpeg is to be given them.
using ArgumentList =
    std::function<std::vector<std::string>(const std::string& input, const std::string& output)>;

// The path as an absolute one, for FFmpeg started in another folder.
std::string absolute_path(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? local_file_arg(path) : cwd.string() + "/" + path;
}

std::string codecs_text(const std::vector<std::string>& codecs) {
  std::string text = codecs.size() == 1 ? "the codec " : "the codecs ";
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    if (i > 0) text += i + 1 == codecs.size() ? " and " : ", ";
    text += codecs[i];
  }
  return text + " cannot be copied into HLS (MPEG-TS) segments";
}

// After exit code 0: the reason why the output is not what the answer would
// name, or nothing. check looks at the files; the watch at FFmpeg's lines.
std::optional<std::string> failure_after_success(
    const ErrorLineWatch& watch, const std::function<std::optional<std::string>()>& check) {
  if (auto reason = check()) return reason;
  if (auto line = watch.write_failure()) return "FFmpeg reported a failure: " + *line;
  return std::nullopt;
}

enum class VerboseKind { Hls, WebpSequence };

// The HLS and WebP sequence commands: resource directory, a framed command
// summary and banners around FFmpeg's lines.
Command run_verbose(webframe::AppHandle app, VerboseKind kind, std::string input,
                    std::string folder, ArgumentList make_args) {
  if (has_nul(input) || has_nul(folder)) co_return error(kNulPath);
  auto ffmpeg = locate_ffmpeg(app, true);
  if (!ffmpeg) co_return error(ffmpeg.error());
  console_line("Using FFmpeg at: " + quoted_form(*ffmpeg));
  console_line("Input: " + input);
  console_line("Output folder: " + folder);

  const auto stem = file_stem(input, kStyle);
  // The HLS stem names a folder: "." or ".." would name this one or its parent.
  const bool folder_name = kind == VerboseKind::Hls && stem && (*stem == "." || *stem == "..");
  if (!stem || folder_name) co_return error("Invalid file name");

  FfmpegRunOptions options;
  auto watch = ErrorLineWatch::create();
  options.on_error_line = ErrorLineWatch::observer(watch);
  std::string output_text, output, input_arg = local_file_arg(input), output_arg;
  std::function<std::optional<std::string>()> check;
  if (kind == VerboseKind::Hls) {
    output_text = join_path(folder, *stem, kStyle);
    if (auto failed = create_output_folder(output_text)) co_return *failed;
    output = output_path(output_text, "playlist.m3u8", "", kStyle);
    console_line("Video output folder: " + output_text);
    if (hls_rewrites(output)) {
      // The HLS writer would rewrite "%d" or "%v" in these names and has no
      // escape for them: FFmpeg runs in the subfolder and is given bare names.
      options.working_dir = output_text;
      input_arg = absolute_path(input);
      // "./" rather than "file:": the playlist lists each segment by the
      // name FFmpeg opened it with, after the last "/".
      output_arg = "./playlist.m3u8";
    } else {
      output_arg = local_file_arg(output);
    }
    check = [&, watch] {
      const auto codecs = watch->private_data_codecs();
      if (!codecs.empty()) return std::optional<std::string>(codecs_text(codecs));
      return check_hls_output(output_text, output);
    };
  } else {
    if (auto failed = create_output_folder(folder)) co_return *failed;
    output_text = folder;
    // The image-sequence writer reads "%" in the name; only "%04d" is meant.
    output = output_path(escape_percent(folder), escape_percent(*stem), "_%04d.webp", kStyle);
    output_arg = local_file_arg(output);
    console_line("Output folder: " + folder);
    check = [&] { return check_first_image(output_path(folder, *stem, "_0001.webp", kStyle)); };
  }
  auto args = make_args(input_arg, output_arg);

  console_line("\n" + kBanner);
  console_line("FFmpeg Command Details:");
  console_line(kBanner);
  console_line("Command: " + quoted_form(*ffmpeg));
  console_line("Arguments: " + joined(args));
  console_line(kBanner + "\n");
  console_line("Running FFmpeg (this may take a while)...\n");

  auto exit = co_await run_ffmpeg(*ffmpeg, std::move(args), std::move(options));
  if (!exit) co_return error(exit.error());

  console_line("\n" + kBanner);
  if (exit->code != 0) {
    console_line("FFmpeg failed with exit code: " + exit_code_text(exit->code));
    console_line(kBanner + "\n");
    co_return error(exit_code_error_text(*exit));
  }
  if (auto reason = failure_after_success(*watch, check)) {
    console_line("Conversion failed: " + *reason);
    console_line(kBanner + "\n");
    co_return error(check_failure_text(*reason, *exit));
  }
  console_line("FFmpeg conversion completed successfully!");
  console_line(kBanner + "\n");
  co_return success(output_text);
}

// How a single-file output whose name FFmpeg would take for a numbered-file
// pattern is still written as that one file.
enum class SingleFile {
  Webp,   // name the animated WebP writer that the extension picks anyway
  Image,  // the image writer's switch for one file under its literal name
};

// The four simple commands: one output file named folder/stem+suffix.
Command run_simple(webframe::AppHandle app, std::string input, std::string folder,
                   std::optional<std::string> format, std::string suffix, SingleFile single,
                   ArgumentList make_args, std::string_view completion) {
  if (has_nul(input) || has_nul(folder) || has_nul(suffix)) co_return error(kNulPath);
  auto ffmpeg = locate_ffmpeg(app, false);
  if (!ffmpeg) co_return error(ffmpeg.error());
  console_line("Using FFmpeg at: " + quoted_form(*ffmpeg));
  console_line("Input: " + input);
  console_line("Output folder: " + folder);
  if (format) console_line("Output format: " + *format);

  const auto stem = file_stem(input, kStyle);
  if (!stem) co_return error("Invalid file name");
  if (auto failed = create_output_folder(folder)) co_return *failed;

  const std::string output = output_path(folder, *stem, suffix, kStyle);
  console_line("Output file: " + output);
  auto args = make_args(local_file_arg(input), local_file_arg(output));
  if (is_frame_pattern(output)) {
    const std::vector<std::string> guard = single == SingleFile::Webp
                                               ? std::vector<std::string>{"-f", "webp"}
                                               : std::vector<std::string>{"-update", "1"};
    args.insert(args.end() - 1, guard.begin(), guard.end());
  }
  console_line("Running FFmpeg...");

  auto watch = ErrorLineWatch::create();
  FfmpegRunOptions options;
  options.on_error_line = ErrorLineWatch::observer(watch);
  auto exit = co_await run_ffmpeg(*ffmpeg, std::move(args), std::move(options));
  if (!exit) co_return error(exit.error());
  if (exit->code != 0) co_return error(exit_code_error_text(*exit));
  if (auto reason = failure_after_success(*watch, [&] { return check_output_file(output); })) {
    co_return error(check_failure_text(*reason, *exit));
  }
  console_line(completion);
  co_return success(output);
}

struct Paths {
  std::string input;
  std::string folder;
};

// inputPath, then outputFolder: the first two arguments of every command.
Expected<Paths> read_paths(const ArgumentReader& args) {
  auto input = args.text("inputPath");
  if (!input) return input.failure();
  auto folder = args.text("outputFolder");
  if (!folder) return folder.failure();
  return Paths{std::move(*input), std::move(*folder)};
}

}  // namespace

Command convert_to_hls(webframe::AppHandle app, webframe::Payload payload) {
  const ArgumentReader args("convert_to_hls", payload);
  auto paths = read_paths(args);
  if (!paths) co_return error(paths.error());
  const auto& [input, folder] = *paths;
  auto segment = args.u32("segmentDuration");
  if (!segment) co_return error(segment.error());

  co_return co_await run_verbose(
      app, VerboseKind::Hls, input, folder, [&](const std::string& in, const std::string& output) {
        return std::vector<std::string>{"-i", in, "-c:v", "copy", "-c:a", "copy",
                                        "-start_number", "0", "-hls_time", std::to_string(*segment),
                                        "-hls_list_size", "0", "-f", "hls", output};
      });
}

Command convert_to_webp(webframe::AppHandle app, webframe::Payload payload) {
  const ArgumentReader args("convert_to_webp", payload);
  auto paths = read_paths(args);
  if (!paths) co_return error(paths.error());
  const auto& [input, folder] = *paths;
  auto fps = args.u32("fps");
  if (!fps) co_return error(fps.error());
  auto quality = args.u32("quality");
  if (!quality) co_return error(quality.error());

  // The still-image encoder is named: left to choose, FFmpeg would pick its
  // animated encoder and write one animated file instead of a sequence.
  co_return co_await run_verbose(
      app, VerboseKind::WebpSequence, input, folder, [&](const std::string& in, const std::string& output) {
        return std::vector<std::string>{"-i", in, "-vf", "fps=" + std::to_string(*fps),
                                        "-c:v", "libwebp", "-q:v", std::to_string(*quality),
                                        "-loop", "0", output};
      });
}

Command convert_image_to_webp(webframe::AppHandle app, webframe::Payload payload) {
  const ArgumentReader args("convert_image_to_webp", payload);
  auto paths = read_paths(args);
  if (!paths) co_return error(paths.error());
  const auto& [input, folder] = *paths;
  auto quality = args.u32("quality");
  if (!quality) co_return error(quality.error());

  co_return co_await run_simple(
      app, input, folder, std::nullopt, ".webp", SingleFile::Webp,
      [&](const std::string& in, const std::string& output) {
        return std::vector<std::string>{"-i", in, "-q:v", std::to_string(*quality), output};
      },
      "Image conversion completed successfully!");
}

Command convert_gif_to_webp(webframe::AppHandle app, webframe::Payload payload) {
  const ArgumentReader args("convert_gif_to_webp", payload);
  auto paths = read_paths(args);
  if (!paths) co_return error(paths.error());
  const auto& [input, folder] = *paths;
  auto quality = args.u32("quality");
  if (!quality) co_return error(quality.error());

  co_return co_await run_simple(
      app, input, folder, std::nullopt, ".webp", SingleFile::Webp,
      [&](const std::string& in, const std::string& output) {
        return std::vector<std::string>{"-i", in, "-vcodec", "libwebp", "-loop", "0",
                                        "-q:v", std::to_string(*quality), output};
      },
      "GIF conversion completed successfully!");
}

Command convert_video_format(webframe::AppHandle app, webframe::Payload payload) {
  const ArgumentReader args("convert_video_format", payload);
  auto paths = read_paths(args);
  if (!paths) co_return error(paths.error());
  const auto& [input, folder] = *paths;
  auto format = args.text("outputFormat");
  if (!format) co_return error(format.error());

  co_return co_await run_simple(
      app, input, folder, *format, "." + *format, SingleFile::Image,
      [&](const std::string& in, const std::string& output) {
        return std::vector<std::string>{"-i", in, "-c:v", "libx264", "-c:a", "aac",
                                        "-preset", "medium", "-crf", "23", output};
      },
      "Video conversion completed successfully!");
}

Command convert_image_format(webframe::AppHandle app, webframe::Payload payload) {
  const ArgumentReader args("convert_image_format", payload);
  auto paths = read_paths(args);
  if (!paths) co_return error(paths.error());
  const auto& [input, folder] = *paths;
  auto format = args.text("outputFormat");
  if (!format) co_return error(format.error());
  auto quality = args.u32("quality");
  if (!quality) co_return error(quality.error());

  // FFmpeg's JPEG encoder reads -q:v on its own scale, where lower is better.
  const unsigned q = is_jpeg_extension(*format) ? jpeg_qscale(*quality) : *quality;
  co_return co_await run_simple(
      app, input, folder, *format, "." + *format, SingleFile::Image,
      [&](const std::string& in, const std::string& output) {
        return std::vector<std::string>{"-i", in, "-q:v", std::to_string(q), output};
      },
      "Image conversion completed successfully!");
}

}  // namespace pelmo::conversion
