// Overhead of the six commands over FFmpeg run directly with the identical
// argument list and the same standard input (the null device). Each pair runs
// the command through the test driver and FFmpeg alone one right after the
// other (which goes first alternates), and every round takes one pair of each
// command, so that a change in the machine's load falls on both halves of a
// pair. Both wall time and CPU time are taken: the CPU time is the user and
// system time of the driver with the FFmpeg it ran (or of FFmpeg alone), from
// wait4, which other programs on a shared machine barely move; this process
// only waits meanwhile, so its own time is left out. Prints each pair, then
// per command the median of the pair ratios (driver / direct), their range
// and their quartiles, for wall and CPU time.
//
//   conversion_overhead OUT_DIR [PAIRS] [COMMAND]
//
// Media are made once in OUT_DIR with FFmpeg's lavfi sources and kept.
#include <sys/wait.h>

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
using pelmo::bench::quantile;
using pelmo::bench::run_program;

namespace {

// Makes `path` with FFmpeg from lavfi inputs and output options, unless it exists.
void make_media(const fs::path& path, const std::string& what, const std::vector<std::string>& args) {
  if (fs::exists(path)) return;
  std::printf("making %s (%s)...\n", path.c_str(), what.c_str());
  std::fflush(stdout);
  const fs::path partial = path.parent_path() / ("partial-" + path.filename().string());
  std::vector<std::string> all{"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(partial.string());
  const auto done = run_program(PELMO_SYSTEM_FFMPEG, all, "/dev/null", "", "");
  if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  fs::rename(partial, path);
}

std::vector<std::string> h264_aac(int seconds, const std::string& size, const std::string& preset) {
  const std::string d = std::to_string(seconds);
  return {"-f",   "lavfi",   "-i",       "testsrc2=size=" + size + ":rate=30:duration=" + d,
          "-f",   "lavfi",   "-i",       "sine=frequency=440:duration=" + d,
          "-c:v", "libx264", "-preset",  preset,
          "-g",   "60",      "-pix_fmt", "yuv420p",
          "-c:a", "aac",     "-shortest"};
}

struct Case {
  std::string command;
  json call;                        // the driver's arguments
  std::vector<std::string> direct;  // the argument list the command gives FFmpeg
  fs::path output;                  // cleared before every run
  fs::path direct_folder;           // made before FFmpeg runs alone, as the command makes it
};

struct Pairs {
  std::vector<double> wall, cpu;  // driver / direct, one per pair
};

void print_spread(const char* what, const std::vector<double>& ratios) {
  std::printf("  %-4s median %.4f  range %.4f-%.4f  quartiles %.4f-%.4f\n", what, quantile(ratios, 0.5),
              quantile(ratios, 0), quantile(ratios, 1), quantile(ratios, 0.25), quantile(ratios, 0.75));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [PAIRS] [COMMAND]\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string only = argc > 3 ? argv[3] : "";
  fs::create_directories(out);
  // Sized so that FFmpeg's own work takes from a tenth of a second to a few
  // seconds per run, and the whole benchmark a few minutes on a busy machine.
  const fs::path video = out / "overhead-10s-720p.mp4";
  const fs::path long_video = out / "overhead-120s-720p.mp4";
  const fs::path image = out / "overhead-1080p.png";
  const fs::path gif = out / "overhead-4s-480x270.gif";
  make_media(video, "10 s 1280x720 H.264+AAC", h264_aac(10, "1280x720", "veryfast"));
  make_media(long_video, "120 s 1280x720 H.264+AAC", h264_aac(120, "1280x720", "ultrafast"));
  make_media(image, "1920x1080 PNG", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1"});
  make_media(gif, "4 s 480x270 GIF at 15 fps", {"-f", "lavfi", "-i", "testsrc2=size=480x270:rate=15:duration=4"});

  const std::string driver = std::string(PELMO_TEST_TOOLS_DIR) + "/invoke_command";
  const std::string ffmpeg = std::string(PELMO_TEST_TOOLS_DIR) + "/binaries/" + PELMO_FFMPEG_NAME;
  const fs::path runs = out / "runs";
  const auto folder = [&runs](const char* name) { return runs / name; };
  const auto named = [](const fs::path& dir, const fs::path& input, const std::string& suffix) {
    return (dir / (input.stem().string() + suffix)).string();
  };

  const std::vector<Case> cases = {
      {"convert_to_hls",
       {{"inputPath", long_video.string()}, {"outputFolder", folder("hls").string()}, {"segmentDuration", 10}},
       {"-i", long_video.string(), "-c:v", "copy", "-c:a", "copy", "-start_number", "0", "-hls_time", "10",
        "-hls_list_size", "0", "-f", "hls", (folder("hls") / long_video.stem() / "playlist.m3u8").string()},
       folder("hls"),
       folder("hls") / long_video.stem()},
      {"convert_to_webp",
       {{"inputPath", video.string()}, {"outputFolder", folder("seq").string()}, {"fps", 2}, {"quality", 80}},
       {"-i", video.string(), "-vf", "fps=2", "-c:v", "libwebp", "-q:v", "80", "-loop", "0",
        named(folder("seq"), video, "_%04d.webp")},
       folder("seq"),
       folder("seq")},
      {"convert_video_format",
       {{"inputPath", video.string()}, {"outputFolder", folder("mp4").string()}, {"outputFormat", "mp4"}},
       {"-i", video.string(), "-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23", "-vf",
        "scale=w='if(lt(iw,2),2,if(lt(ih,2),-2,trunc(iw/2)*2))':h='if(lt(iw,2),-2,if(lt(ih,2),2,trunc(ih/2)*2))',"
        "format=yuv420p",
        named(folder("mp4"), video, ".mp4")},
       folder("mp4"),
       folder("mp4")},
      {"convert_image_to_webp",
       {{"inputPath", image.string()}, {"outputFolder", folder("img").string()}, {"quality", 80}},
       {"-i", image.string(), "-q:v", "80", named(folder("img"), image, ".webp")},
       folder("img"),
       folder("img")},
      {"convert_gif_to_webp",
       {{"inputPath", gif.string()}, {"outputFolder", folder("gif").string()}, {"quality", 80}},
       {"-i", gif.string(), "-vcodec", "libwebp", "-loop", "0", "-q:v", "80", named(folder("gif"), gif, ".webp")},
       folder("gif"),
       folder("gif")},
      // Quality 85 is 6 on FFmpeg's JPEG scale, as the command maps it.
      {"convert_image_format",
       {{"inputPath", image.string()},
        {"outputFolder", folder("jpg").string()},
        {"outputFormat", "jpg"},
        {"quality", 85}},
       {"-i", image.string(), "-q:v", "6", "-frames:v", "1", named(folder("jpg"), image, ".jpg")},
       folder("jpg"),
       folder("jpg")},
  };

  std::vector<Pairs> results(cases.size());
  std::printf("%-22s %4s %11s %11s %7s %11s %11s %7s\n", "command", "pair", "wall drv s", "wall ffm s", "ratio",
              "cpu drv s", "cpu ffm s", "ratio");
  const fs::path answer = out / "answer.txt";
  for (int pair = 0; pair < pairs; ++pair) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (!only.empty() && c.command != only) continue;
      pelmo::bench::Finished by_driver, by_ffmpeg;
      // Alternate which of the two goes first, so drift favours neither.
      for (int turn = 0; turn < 2; ++turn) {
        const bool driver_turn = (turn == 0) == (pair % 2 == 0);
        fs::remove_all(c.output);
        if (driver_turn) {
          by_driver = run_program(driver, {c.command, c.call.dump()}, "/dev/null", "/dev/null", answer.string());
          const auto reply = json::parse(std::ifstream(answer), nullptr, false);
          if (reply.is_discarded() || !reply.value("ok", false)) {
            std::fprintf(stderr, "%s failed: %s\n", c.command.c_str(), reply.dump().c_str());
            return 1;
          }
        } else {
          fs::create_directories(c.direct_folder);
          by_ffmpeg = run_program(ffmpeg, c.direct, "/dev/null", "/dev/null", "/dev/null");
          if (!WIFEXITED(by_ffmpeg.status) || WEXITSTATUS(by_ffmpeg.status) != 0) {
            std::fprintf(stderr, "direct FFmpeg for %s failed\n", c.command.c_str());
            return 1;
          }
        }
      }
      const double wall = by_driver.seconds / by_ffmpeg.seconds;
      const double cpu = by_driver.cpu_seconds / by_ffmpeg.cpu_seconds;
      results[i].wall.push_back(wall);
      results[i].cpu.push_back(cpu);
      std::printf("%-22s %4d %11.3f %11.3f %7.4f %11.3f %11.3f %7.4f\n", c.command.c_str(), pair + 1, by_driver.seconds,
                  by_ffmpeg.seconds, wall, by_driver.cpu_seconds, by_ffmpeg.cpu_seconds, cpu);
      std::fflush(stdout);
    }
  }

  std::printf("\nratio driver / FFmpeg alone over %d pairs (target <= 1.02)\n", pairs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (results[i].wall.empty()) continue;
    std::printf("%s\n", cases[i].command.c_str());
    print_spread("wall", results[i].wall);
    print_spread("cpu", results[i].cpu);
  }
  fs::remove_all(runs);
  fs::remove(answer);
  return 0;
}
