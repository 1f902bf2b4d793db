#include "pelmo/conversion/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "animation_plays.hpp"
#include "args.hpp"
#include "command_target.hpp"
#include "console.hpp"
#include "ffmpeg_locate.hpp"
#include "ffmpeg_names.hpp"
#include "ffmpeg_run.hpp"
#include "hls_lengths.hpp"
#include "input_checks.hpp"
#include "output_checks.hpp"
#include "output_formats.hpp"
#include "quoted.hpp"
#include "video_rotation.hpp"
#include "webframe/runtime.hpp"

namespace pelmo::conversion {

namespace {

using webframe::Error;
using webframe::Result;

const std::string kBanner(40, '=');

using ArgumentList = std::vector<std::string> (*)(const Arguments& args, const std::string& input,
                                                  const std::string& output);
// Why the command cannot make the output it was asked for from its input, or
// nothing.
using Refusal = std::optional<std::string> (*)(const Arguments& args);

// Everything in which one command differs from the others.
struct Description {
  std::string_view name;
  bool reads_format;                            // outputFormat, read after the paths
  std::vector<std::string_view> number_keys;    // read after it, in this order
  Output output;
  ArgumentList arguments;                       // given input and output as FFmpeg sees them
  std::string_view completion;                  // single-file commands' last console line
  Refusal refusal = nullptr;                    // checked before anything is written
  // For a video whose picture carries a rotation, which the output cannot
  // hold: the picture turned upright and encoded. Null: no such case.
  ArgumentList upright_arguments = nullptr;
};

// inputPath, outputFolder, then the command's own keys: the first missing or
// unreadable one is the error.
Result<Arguments> read_arguments(const Description& command, const webframe::Payload& payload) {
  const ArgumentReader reader(command.name, payload);
  Arguments args;
  auto input = reader.text("inputPath");
  if (!input) return input.error();
  args.input = std::move(*input);
  auto folder = reader.text("outputFolder");
  if (!folder) return folder.error();
  args.folder = std::move(*folder);
  if (command.reads_format) {
    auto format = reader.text("outputFormat");
    if (!format) return format.error();
    args.format = std::move(*format);
  }
  for (std::string_view key : command.number_keys) {
    auto number = reader.u32(key);
    if (!number) return number.error();
    args.numbers.push_back(*number);
  }
  return args;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

std::string codecs_text(const std::vector<std::string>& codecs) {
  std::string text = codecs.size() == 1 ? "the codec " : "the codecs ";
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    if (i > 0) text += i + 1 == codecs.size() ? " and " : ", ";
    text += codecs[i];
  }
  return text + " cannot be copied into HLS (MPEG-TS) segments";
}

// The paths checked for a NUL byte, FFmpeg found, and the first console
// lines every command prints. Returns FFmpeg's path.
Result<std::string> start(const Description& command, const Arguments& args) {
  if (has_nul(args.input) || has_nul(args.folder) || (args.format && has_nul(*args.format))) {
    return Error{"Invalid path: contains a NUL character"};
  }
  auto ffmpeg = locate_ffmpeg(is_verbose(command.output));
  if (!ffmpeg) return ffmpeg;
  console_line("Using FFmpeg at: " + quoted_form(*ffmpeg));
  console_line("Input: " + args.input);
  console_line("Output folder: " + args.folder);
  if (args.format) console_line("Output format: " + *args.format);
  return ffmpeg;
}

std::vector<std::string> ffmpeg_arguments(const Description& command, ArgumentList arguments, const Arguments& args,
                                          const Target& target) {
  auto list = arguments(args, target.input_arg, target.output_arg);
  // An image input whose name FFmpeg would take for a pattern of several
  // files is read as the one file it names.
  if (image_reader_claims(target.input_arg)) {
    const std::vector<std::string> literal{"-pattern_type", "none"};
    list.insert(list.begin(), literal.begin(), literal.end());
  }
  // A single output file whose path FFmpeg would read as a numbered-file
  // pattern is still written as that one file. The rules look at the path
  // FFmpeg is given, the hidden folder's part included. The WebP commands
  // name the animated WebP writer, which the extension picks unless the
  // path makes FFmpeg pick the image writer; the others give the image
  // writer its switch for one file under its literal name.
  std::vector<std::string> guard;
  if (command.output == Output::WebpFile) {
    if (is_frame_pattern(target.output_arg)) guard = {"-f", "webp"};
  } else if (command.output == Output::FormatFile) {
    if (image_writer_numbers(target.output_arg)) guard = {"-update", "1"};
  }
  list.insert(list.end() - 1, guard.begin(), guard.end());
  return list;
}

// The arguments name the files where they will be once in place.
void print_command_details(const std::string& ffmpeg, const std::vector<std::string>& list, const Target& target) {
  console_line("\n" + kBanner);
  console_line("FFmpeg Command Details:");
  console_line(kBanner);
  console_line("Command: " + quoted_form(ffmpeg));
  console_line("Arguments: " + target.partial.as_placed(joined(list)));
  console_line(kBanner + "\n");
  console_line("Running FFmpeg (this may take a while)...\n");
}

// After exit code 0: success, or the reason why the output is not what the
// success text would name. The files are looked at first, then FFmpeg's lines.
// `short_output` tells that the files are missing, empty or cut short.
Result<void> failure_after_success(Output output, const Target& target, const ErrorLineWatch& watch,
                                   bool& short_output) {
  Result<void> files;
  switch (output) {
    case Output::HlsFolder:
      if (const auto codecs = watch.private_data_codecs(); !codecs.empty()) return Error{codecs_text(codecs)};
      files = check_hls_output(target.partial.path(), target.checked);
      break;
    case Output::WebpSequence:
      files = check_first_image(target.checked);
      break;
    case Output::WebpFile:
    case Output::FormatFile:
      files = check_output_file(target.checked);
      break;
  }
  // The reasons name the files where they would have gone.
  short_output = !files;
  if (!files) return Error{target.partial.as_placed(files.error().text)};
  return watch.check_writes();
}

// The texts that name the output in FFmpeg's lines, which name the files
// where they will be placed: the file, or the folder the files go into.
std::vector<std::string> output_names(Output output, const Target& target) {
  const bool many = output == Output::HlsFolder || output == Output::WebpSequence;
  std::vector<std::string> names{many && !target.named.ends_with('/') ? target.named + "/" : target.named};
  // FFmpeg started in the partial folder names its files from there.
  if (!target.output_arg.starts_with('/') && !target.output_arg.starts_with("file:")) {
    names.push_back(target.output_arg.substr(0, target.output_arg.rfind('/') + 1));
  }
  return names;
}

// FFmpeg's write and read errors that its last lines no longer hold.
std::vector<std::string> earlier_lines(const FfmpegExit& exit, const ErrorLineWatch& watch) {
  std::vector<std::string> earlier;
  for (auto& kept : watch.kept_error_lines()) {
    const bool shown_later = std::ranges::any_of(
        exit.error_lines, [&](const std::string& line) { return line.find(kept) != std::string::npos; });
    if (!shown_later) earlier.push_back(std::move(kept));
  }
  return earlier;
}

// FFmpeg's exit judged, and on success the output moved into place: the
// verbose commands frame their verdict in banners, the single-file commands
// print their completion line on success. The partial folder goes with the
// target whatever the verdict.
Result<std::string> judge_exit(const Description& command, Target& target, const FfmpegExit& exit,
                               ErrorLineWatch& watch) {
  const bool verbose = is_verbose(command.output);
  if (verbose) console_line("\n" + kBanner);
  watch.name_output(target.named, output_names(command.output, target));
  const auto earlier = earlier_lines(exit, watch);
  std::optional<std::string> reason;
  bool short_output = false;
  if (exit.code != 0) {
    if (verbose) console_line("FFmpeg failed with exit code: " + exit_code_text(exit.code));
  } else if (auto checked = failure_after_success(command.output, target, watch, short_output); !checked) {
    reason = checked.error().text;
  }
  if (exit.code != 0 || reason) {
    // A full disk comes first, whatever FFmpeg's exit and whatever an earlier
    // output of the same name looks like: the page shows an error's beginning.
    // It names the output where it would have gone. The part not written of
    // a many-file output is taken to be as large as its largest file. When
    // the app stopped FFmpeg, the disk is not the reason: it is not probed.
    const bool many = command.output == Output::HlsFolder || command.output == Output::WebpSequence;
    const std::uint64_t need = short_output && many ? largest_written(target.partial.path()) : 0;
    if (!webframe::runtime_stopping() && failed_for_full_disk(target.partial.path(), watch, need)) {
      reason = full_disk_reason(target.named);
    } else if (exit.code != 0) {
      // A write the output met a system error in, named first.
      if (auto writes = watch.check_writes(); !writes && writes.error().text.starts_with("could not write ")) {
        reason = writes.error().text;
      }
    }
    if (verbose) {
      if (reason) console_line("Conversion failed: " + *reason);
      console_line(kBanner + "\n");
    }
    return Error{reason ? check_failure_text(*reason, exit, earlier) : exit_code_error_text(exit, earlier)};
  }
  // Segments that cannot be measured leave FFmpeg's playlist, which still
  // plays, as it was written: no failure, and nothing more to print.
  if (command.output == Output::HlsFolder) {
    static_cast<void>(state_segment_lengths(target.partial.path(), target.checked));
  }
  // FFmpeg's lines say nothing about this step, so they are left out.
  if (auto placed = place_output(command.output, target); !placed) {
    const std::string text = "Conversion failed: " + placed.error().text;
    if (verbose) {
      console_line(text);
      console_line(kBanner + "\n");
    }
    return Error{text};
  }
  if (verbose) {
    console_line("FFmpeg conversion completed successfully!");
    console_line(kBanner + "\n");
  } else {
    console_line(command.completion);
  }
  return "Conversion successful! Output: " + target.named;
}

// The one path of every command: arguments, FFmpeg, output, run, verdict.
Command run_command(const Description& command, webframe::Payload payload) {
  auto args = read_arguments(command, payload);
  if (!args) co_return args.error();
  auto ffmpeg = start(command, *args);
  if (!ffmpeg) co_return ffmpeg;
  if (command.refusal) {
    if (auto reason = command.refusal(*args)) co_return Error{"Conversion failed: " + *reason};
  }
  auto stem = input_stem(command.output, args->input);
  if (!stem) co_return stem;
  // The app is closing: nothing new is started.
  if (webframe::runtime_stopping()) co_return Error{"Conversion stopped: the app is closing"};
  auto made = make_target(command.output, *args, *stem);
  if (!made) co_return made.error();
  // Shared with the readers, which may outlive the command.
  const auto target = std::make_shared<Target>(std::move(*made));

  auto list = ffmpeg_arguments(command, command.arguments, *args, *target);
  if (command.upright_arguments) {
    // The input read as the conversion reads it: its options, "-i" and the input.
    const std::vector<std::string> input(list.begin(), std::ranges::find(list, "-i") + 2);
    const auto rotation = co_await probe_rotation(*ffmpeg, input, target->working_dir);
    if (webframe::runtime_stopping()) co_return Error{"Conversion stopped: the app is closing"};
    if (rotation) {
      // The sound is copied beside the encoded picture: sound the segments
      // cannot hold is refused before the picture is encoded, not after.
      const auto sound = co_await probe_sound_copy(*ffmpeg, input, target->working_dir);
      if (webframe::runtime_stopping()) co_return Error{"Conversion stopped: the app is closing"};
      if (!sound.private_codecs.empty()) co_return Error{"Conversion failed: " + codecs_text(sound.private_codecs)};
      console_line(rotation_reason(*rotation, sound.present));
      list = ffmpeg_arguments(command, command.upright_arguments, *args, *target);
    }
  }
  if (is_verbose(command.output)) {
    print_command_details(*ffmpeg, list, *target);
  } else {
    console_line("Running FFmpeg...");
  }
  auto watch = ErrorLineWatch::create();
  FfmpegRunOptions options;
  options.working_dir = target->working_dir;
  options.on_error_line = ErrorLineWatch::observer(watch);
  // FFmpeg's lines name the hidden folder, gone by the time they are read:
  // printed and kept, they name the files where they will be.
  options.rewrite_line = [target](std::string line) { return target->partial.as_placed(std::move(line)); };
  auto exit = co_await run_ffmpeg(*ffmpeg, std::move(list), std::move(options));
  if (!exit) co_return exit.error();
  co_return judge_exit(command, *target, *exit, *watch);
}

std::string number(std::uint32_t n) { return std::to_string(n); }

// MPEG-TS holds no display matrix: a rotated picture is turned upright by
// FFmpeg's autorotation, which applies only when it encodes. A keyframe at
// each segment boundary keeps the segments their length; segment duration
// 0 cuts at every keyframe, so the encoder's own keyframes are left to cut at.
const Description kToHls{
    "convert_to_hls", false, {"segmentDuration"}, Output::HlsFolder,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      return std::vector<std::string>{"-i", in, "-c:v", "copy", "-c:a", "copy", "-start_number", "0",
                                      "-hls_time", number(a.numbers[0]), "-hls_list_size", "0",
                                      "-f", "hls", out};
    },
    "", nullptr,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      const std::string seconds = number(a.numbers[0]);
      std::vector<std::string> list{"-i", in, "-c:v", "libx264", "-preset", "medium", "-crf", "23",
                                    "-vf", playable_video_filter("ts")};
      if (a.numbers[0] > 0) list.insert(list.end(), {"-force_key_frames", "expr:gte(t,n_forced*" + seconds + ")"});
      list.insert(list.end(), {"-c:a", "copy", "-start_number", "0", "-hls_time", seconds, "-hls_list_size", "0",
                               "-f", "hls", out});
      return list;
    }};

// The still-image encoder is named: left to choose, FFmpeg would pick its
// animated encoder and write one animated file instead of a sequence.
const Description kToWebp{
    "convert_to_webp", false, {"fps", "quality"}, Output::WebpSequence,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      return std::vector<std::string>{"-i", in, "-vf", "fps=" + number(a.numbers[0]), "-c:v", "libwebp",
                                      "-q:v", number(a.numbers[1]), "-loop", "0", out};
    },
    ""};

const Description kImageToWebp{
    "convert_image_to_webp", false, {"quality"}, Output::WebpFile,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      return std::vector<std::string>{"-i", in, "-q:v", number(a.numbers[0]), out};
    },
    "Image conversion completed successfully!",
    [](const Arguments& a) { return unreadable_image(a.input); }};

const Description kGifToWebp{
    "convert_gif_to_webp", false, {"quality"}, Output::WebpFile,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      return std::vector<std::string>{"-i", in, "-vcodec", "libwebp", "-loop", "0",
                                      "-q:v", number(a.numbers[0]), out};
    },
    "GIF conversion completed successfully!"};

const Description kVideoFormat{
    "convert_video_format", true, {}, Output::FormatFile,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      std::vector<std::string> list{"-i", in};
      const auto encoders = video_encoder_arguments(*a.format);
      list.insert(list.end(), encoders.begin(), encoders.end());
      list.insert(list.end(), {"-vf", playable_video_filter(*a.format), out});
      return list;
    },
    "Video conversion completed successfully!"};

// FFmpeg's JPEG encoder reads -q:v on its own scale, where lower is better.
const Description kImageFormat{
    "convert_image_format", true, {"quality"}, Output::FormatFile,
    [](const Arguments& a, const std::string& in, const std::string& out) {
      const std::uint32_t quality = a.numbers[0];
      const unsigned q = is_jpeg_extension(*a.format) ? jpeg_qscale(quality) : quality;
      std::vector<std::string> list{"-i", in, "-q:v", number(q)};
      const auto options = image_output_arguments(*a.format);
      list.insert(list.end(), options.begin(), options.end());
      // An animation plays as many times as its input did.
      if (const auto plays = animation_plays(a.input)) {
        const auto loop = plays_arguments(*a.format, *plays);
        list.insert(list.end(), loop.begin(), loop.end());
      }
      list.push_back(out);
      return list;
    },
    "Image conversion completed successfully!",
    [](const Arguments& a) {
      if (auto reason = unwritable_image_format(*a.format)) return reason;
      return unreadable_image(a.input);
    }};

}  // namespace

Command convert_to_hls(webframe::Payload payload) { return run_command(kToHls, std::move(payload)); }
Command convert_to_webp(webframe::Payload payload) { return run_command(kToWebp, std::move(payload)); }
Command convert_image_to_webp(webframe::Payload payload) {
  return run_command(kImageToWebp, std::move(payload));
}
Command convert_gif_to_webp(webframe::Payload payload) {
  return run_command(kGifToWebp, std::move(payload));
}
Command convert_video_format(webframe::Payload payload) {
  return run_command(kVideoFormat, std::move(payload));
}
Command convert_image_format(webframe::Payload payload) {
  return run_command(kImageFormat, std::move(payload));
}

}  // namespace pelmo::conversion
