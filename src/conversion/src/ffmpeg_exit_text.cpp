// The texts that tell how an FFmpeg run ended.
#include "ffmpeg_run.hpp"

namespace pelmo::conversion {

// An absent code gives "None", and a code of 1 gives "Some(1)".
std::string exit_code_text(std::optional<std::int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string error_details_text(const FfmpegExit& exit) { return error_details_text(exit, {}); }

std::string error_details_text(const FfmpegExit& exit, const std::vector<std::string>& earlier) {
  // With no lines at all the text is empty, so the exit-code message ends at the code.
  if (exit.error_lines.empty() && earlier.empty()) return {};
  std::string text = "\n\nError details:";
  for (const auto& line : earlier) text += "\n" + line;
  // Only the last kKeptErrorLines lines are kept, after the earlier ones: if there were 30 lines
  // and the limit were 20, skip would be 10.
  const std::size_t skip =
      exit.error_lines.size() > kKeptErrorLines ? exit.error_lines.size() - kKeptErrorLines : 0;
  for (std::size_t i = skip; i < exit.error_lines.size(); ++i) text += "\n" + exit.error_lines[i];
  return text;
}

std::string exit_code_error_text(const FfmpegExit& exit) { return exit_code_error_text(exit, {}); }

std::string exit_code_error_text(const FfmpegExit& exit, const std::vector<std::string>& earlier) {
  return "FFmpeg failed with exit code: " + exit_code_text(exit.code) + error_details_text(exit, earlier);
}

}  // namespace pelmo::conversion
