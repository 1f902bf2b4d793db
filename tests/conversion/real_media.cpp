/*
 * Runs the system's FFmpeg through the shell, and makes each recipe's file in a MediaFolder,
 * noting the ones that fail.
 */
#include "real_media.hpp"

#include <cstdlib>

namespace pelmo::test {

int run_system_ffmpeg(const std::string& options, const fs::path& output, const fs::path& cwd) {
  // The && makes FFmpeg run only if the cd succeeds. Options are not quoted, so one recipe can
  // pass several arguments.
  const std::string in = cwd.empty() ? "" : "cd " + shell_quote(cwd.string()) + " && ";
  return std::system(
      (in + PELMO_SYSTEM_FFMPEG + " -v error -nostdin -y " + options + " " + shell_quote(output.string())).c_str());
}

MediaFolder::MediaFolder(const std::vector<MediaRecipe>& recipes) {
  for (const auto& recipe : recipes) {
    // Later recipes still run after a failure. Each name is added with a newline.
    if (run_system_ffmpeg(recipe.options, recipe.name, dir()) != 0) failed_ += recipe.name + "\n";
  }
}

}  // namespace pelmo::test
