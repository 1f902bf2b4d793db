// CPU time of Convert Any Video into each container the page offers, against
// MP4 (H.264 "medium" + AAC), for one clip. Every round converts the clip
// into all containers one after the other, starting one container later than
// the round before, so that a change in the machine's load falls on all of
// them alike. The CPU time is the user and system time of the driver with the
// FFmpeg it ran, from wait4, which other programs on a shared machine barely
// move. Prints each run, then per container the median of its ratios to the
// MP4 run of the same round, their range, and the median CPU seconds.
//
//   conversion_containers OUT_DIR [ROUNDS]
//
// The clip is made once in OUT_DIR with FFmpeg's lavfi sources and kept.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pelmo::bench::median;
using pelmo::bench::quantile;
using pelmo::bench::run_program;

namespace {

// The page's containers, in its order; MP4 is the reference.
constexpr std::array<const char*, 11> kContainers = {"webm", "mp4", "avi", "mkv", "mov", "flv",
                                                     "wmv",  "mpg", "m4v", "3gp", "ogv"};
constexpr std::size_t kReference = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  fs::create_directories(out);

  // A clip of the kind users convert, long enough that encoding outweighs
  // start-up: 5 s of 1280x720 at 30 fps with a moving picture and sound.
  const fs::path clip = out / "containers-5s-720p.mp4";
  if (!fs::exists(clip)) {
    std::printf("making %s (5 s 1280x720 H.264+AAC)...\n", clip.c_str());
    std::fflush(stdout);
    const fs::path partial = out / "partial-containers.mp4";
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1280x720:rate=30:duration=5",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=5",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-g",
                                     "60",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     "-shortest"};
    args.push_back(partial.string());
    const auto made = run_program(PELMO_SYSTEM_FFMPEG, args, "/dev/null", "", "");
    if (!WIFEXITED(made.status) || WEXITSTATUS(made.status) != 0) {
      std::fprintf(stderr, "cannot make %s\n", clip.c_str());
      return 1;
    }
    fs::rename(partial, clip);
  }

  const std::string driver = std::string(PELMO_TEST_TOOLS_DIR) + "/invoke_command";
  const fs::path runs = out / "container-runs";
  const fs::path answer = out / "container-answer.txt";
  std::vector<std::vector<double>> cpu(kContainers.size()), ratios(kContainers.size());
  std::printf("%-6s %5s %9s %9s\n", "format", "round", "cpu s", "wall s");
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> this_round(kContainers.size());
    for (std::size_t k = 0; k < kContainers.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % kContainers.size();
      fs::remove_all(runs);
      const json call = {
          {"inputPath", clip.string()}, {"outputFolder", runs.string()}, {"outputFormat", kContainers[i]}};
      const auto done =
          run_program(driver, {"convert_video_format", call.dump()}, "/dev/null", "/dev/null", answer.string());
      const auto reply = json::parse(std::ifstream(answer), nullptr, false);
      if (reply.is_discarded() || !reply.value("ok", false)) {
        std::fprintf(stderr, "%s failed: %s\n", kContainers[i], reply.dump().c_str());
        return 1;
      }
      this_round[i] = done.cpu_seconds;
      cpu[i].push_back(done.cpu_seconds);
      std::printf("%-6s %5d %9.3f %9.3f\n", kContainers[i], round + 1, done.cpu_seconds, done.seconds);
      std::fflush(stdout);
    }
    for (std::size_t i = 0; i < kContainers.size(); ++i) ratios[i].push_back(this_round[i] / this_round[kReference]);
  }

  std::printf("\nCPU time of each container / MP4, same clip, over %d rounds (target for webm <= 3)\n", rounds);
  std::printf("%-6s %8s %17s %11s\n", "format", "median", "range", "median cpu s");
  for (std::size_t i = 0; i < kContainers.size(); ++i) {
    std::printf("%-6s %8.3f %8.3f-%-8.3f %11.3f\n", kContainers[i], median(ratios[i]), quantile(ratios[i], 0),
                quantile(ratios[i], 1), median(cpu[i]));
  }
  fs::remove_all(runs);
  fs::remove(answer);
  return 0;
}
