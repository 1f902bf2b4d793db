// Overhead of the commands over FFmpeg run directly with the identical
// argument list and the same standard input (the null device), alternating
// the two in one run. Prints each pair and the median ratio per command.
//
//   conversion_overhead OUT_DIR [PAIRS] [COMMAND]
//
// Media are made once in OUT_DIR and kept: a 60 s 1280x720 H.264+AAC video,
// and a 10-minute one for the stream-copying HLS command.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pelmo::bench::run_program;

namespace {

void make_video(const fs::path& path, int seconds, const char* preset) {
  if (fs::exists(path)) return;
  std::printf("making %s (%d s, 1280x720 H.264+AAC)...\n", path.c_str(), seconds);
  std::fflush(stdout);
  const std::string d = std::to_string(seconds);
  const fs::path partial = path.string() + ".part.mp4";
  const auto done = run_program(
      PELMO_SYSTEM_FFMPEG,
      {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + d, "-f", "lavfi",
       "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", preset, "-g", "60",
       "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", partial.string()},
      "/dev/null", "", "");
  if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  fs::rename(partial, path);
}

struct Case {
  std::string command;
  json call;                       // the driver's arguments
  std::vector<std::string> direct;  // the same FFmpeg argument list
  fs::path output;                  // cleared before every run
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [PAIRS] [COMMAND]\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  fs::create_directories(out);
  const fs::path short_video = out / "bench-60s-720p.mp4";
  const fs::path long_video = out / "bench-10min-720p.mp4";
  make_video(short_video, 60, "veryfast");
  make_video(long_video, 600, "ultrafast");

  const std::string driver = std::string(PELMO_TEST_TOOLS_DIR) + "/invoke_command";
  const std::string ffmpeg = std::string(PELMO_TEST_TOOLS_DIR) + "/binaries/" + PELMO_FFMPEG_NAME;
  const fs::path runs = out / "runs";

  const fs::path hls = runs / "hls";
  const fs::path webp = runs / "webp";
  const fs::path mp4 = runs / "mp4";
  const std::vector<Case> cases = {
      {"convert_to_hls",
       {{"inputPath", long_video.string()}, {"outputFolder", hls.string()}, {"segmentDuration", 10}},
       {"-i", long_video.string(), "-c:v", "copy", "-c:a", "copy", "-start_number", "0", "-hls_time", "10",
        "-hls_list_size", "0", "-f", "hls", (hls / long_video.stem() / "playlist.m3u8").string()},
       hls},
      {"convert_to_webp",
       {{"inputPath", short_video.string()}, {"outputFolder", webp.string()}, {"fps", 2}, {"quality", 80}},
       {"-i", short_video.string(), "-vf", "fps=2", "-c:v", "libwebp", "-q:v", "80", "-loop", "0",
        (webp / (short_video.stem().string() + "_%04d.webp")).string()},
       webp},
      {"convert_video_format",
       {{"inputPath", short_video.string()}, {"outputFolder", mp4.string()}, {"outputFormat", "mp4"}},
       {"-i", short_video.string(), "-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23",
        (mp4 / (short_video.stem().string() + ".mp4")).string()},
       mp4},
  };

  std::printf("%-22s %4s %12s %12s %8s\n", "command", "pair", "driver (s)", "direct (s)", "ratio");
  for (const auto& c : cases) {
    if (!only.empty() && c.command != only) continue;
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
      double driver_s = 0, direct_s = 0;
      // Alternate which of the two goes first, so drift favours neither.
      for (int turn = 0; turn < 2; ++turn) {
        const bool driver_turn = (turn == 0) == (pair % 2 == 0);
        fs::remove_all(c.output);
        if (!driver_turn) fs::create_directories(c.output / long_video.stem());
        fs::create_directories(runs);
        const fs::path answer = runs / "answer.txt";
        if (driver_turn) {
          auto done = run_program(driver, {c.command, c.call.dump()}, "/dev/null", "/dev/null", answer.string());
          driver_s = done.seconds;
          const auto reply = json::parse(std::ifstream(answer), nullptr, false);
          if (reply.is_discarded() || !reply.value("ok", false)) {
            std::fprintf(stderr, "%s failed: %s\n", c.command.c_str(), reply.dump().c_str());
            return 1;
          }
        } else {
          auto done = run_program(ffmpeg, c.direct, "/dev/null", "/dev/null", "/dev/null");
          direct_s = done.seconds;
          if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
            std::fprintf(stderr, "direct FFmpeg for %s failed\n", c.command.c_str());
            return 1;
          }
        }
      }
      ratios.push_back(driver_s / direct_s);
      std::printf("%-22s %4d %12.3f %12.3f %8.4f\n", c.command.c_str(), pair + 1, driver_s, direct_s,
                  ratios.back());
      std::fflush(stdout);
    }
    std::printf("%-22s median ratio %.4f (target <= 1.02)\n\n", c.command.c_str(),
                pelmo::bench::median(ratios));
  }
  fs::remove_all(runs);
  return 0;
}
