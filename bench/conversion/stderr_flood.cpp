// Bounded memory and drain speed: a fake FFmpeg writes 1 GB of standard error
// and fails, in two shapes: log lines ended by line feeds, and progress
// updates separated by carriage returns alone (one ever-growing line until the
// final line feed and error line). Each update is one write, as FFmpeg does.
// For each shape, prints the driver's peak resident set and its throughput
// next to the fake writing the same into a pipe drained by cat, which is as
// fast as the fake can write.
//
//   conversion_stderr_flood OUT_DIR [MEGABYTES] [PAIRS] [lf|cr]   (default: both shapes)
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pelmo::bench::run_program;

namespace {

long vm_hwm_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Shape {
  std::string key, title;
  std::string ending;  // of each update, escaped for the fake's script
  std::string after;   // script lines after the flood
  long detail_lines;   // expected in the answer
};

// A typical FFmpeg progress line.
const std::string kUpdate =
    "frame= 1234 fps= 25 q=28.0 size=    1024kB time=00:00:41.20 bitrate= 203.6kbits/s speed=1.00x";

void run_shape(const fs::path& dir, const Shape& shape, long long bytes, int pairs) {
  const fs::path script = dir / "script.txt";
  std::ofstream(script) << "stderr-bytes " << bytes << " " << kUpdate << shape.ending << "\n"
                        << shape.after << "exit 1\n";
  const std::string env = "FAKE_FFMPEG_SCRIPT=" + script.string();

  const double mb = static_cast<double>(bytes) / (1024 * 1024);
  const json call = {{"inputPath", "/in/a.png"}, {"outputFolder", (dir / "out").string()}, {"quality", 1}};
  const fs::path answer = dir / "answer.txt";
  std::string writer_pipeline = "'";
  writer_pipeline += (dir / PELMO_FFMPEG_NAME).string();
  writer_pipeline += "' 2>&1 >/dev/null | cat >/dev/null";
  std::vector<double> writer_rates, driver_rates;
  long peak_hwm = 0, peak_rss = 0;
  long detail_lines = -1;
  std::size_t answer_bytes = 0;
  bool failure_answer = true;

  std::printf("-- %s: %.0f MB of standard error in updates of %zu bytes, one write each\n", shape.title.c_str(),
              mb, kUpdate.size() + 1);
  std::printf("%4s %22s %22s %16s\n", "pair", "fake into cat (MB/s)", "invoke_command (MB/s)", "peak RSS (MB)");
  for (int pair = 0; pair < pairs; ++pair) {
    double writer_s = 0, driver_s = 0;
    long hwm_kib = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (pair % 2 == 0)) {
        // How fast the fake can write: into a pipe that cat drains.
        writer_s = run_program("/bin/sh", {"-c", writer_pipeline}, "/dev/null", "/dev/null", "/dev/null", {env})
                       .seconds;
        continue;
      }
      // The same through the driver, its console going to /dev/null; its
      // high-water mark is sampled while it runs.
      std::atomic<long> hwm{0};
      std::atomic<bool> running{true};
      std::thread sampler;
      const auto driver = run_program(
          (dir / "invoke_command").string(), {"convert_image_to_webp", call.dump()}, "/dev/null", "/dev/null",
          answer.string(), {env}, [&](pid_t pid) {
            sampler = std::thread([&, pid] {
              while (running) {
                hwm = std::max(hwm.load(), vm_hwm_kib(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
            });
          });
      running = false;
      sampler.join();
      driver_s = driver.seconds;
      hwm_kib = hwm;
      peak_hwm = std::max(peak_hwm, hwm_kib);
      peak_rss = std::max(peak_rss, driver.max_rss_kib);

      const auto reply = json::parse(std::ifstream(answer), nullptr, false);
      const std::string value = reply.is_discarded() ? "" : reply.value("value", "");
      failure_answer = failure_answer && value.starts_with("FFmpeg failed with exit code: Some(1)");
      answer_bytes = value.size();
      const auto details = value.find("Error details:\n");
      detail_lines = details == std::string::npos
                         ? 0
                         : 1 + std::count(value.begin() + static_cast<long>(details) + 15, value.end(), '\n');
    }
    writer_rates.push_back(mb / writer_s);
    driver_rates.push_back(mb / driver_s);
    std::printf("%4d %22.0f %22.0f %16.1f\n", pair + 1, writer_rates.back(), driver_rates.back(), static_cast<double>(hwm_kib) / 1024.0);
    std::fflush(stdout);
  }
  // For reference, the fake's writing alone, into the null device.
  const double null_s = run_program((dir / PELMO_FFMPEG_NAME).string(), {}, "/dev/null", "/dev/null", "/dev/null",
                                    {env})
                            .seconds;
  std::printf("reference: the fake writing into /dev/null (no pipe, no reader) %.0f MB/s\n", mb / null_s);
  const double writer_median = pelmo::bench::median(writer_rates);
  const double driver_median = pelmo::bench::median(driver_rates);
  std::printf("median: fake writing into cat %.0f MB/s; through invoke_command %.0f MB/s (%.2fx)\n",
              writer_median, driver_median, driver_median / writer_median);
  std::printf("invoke_command peak RSS: %.1f MB sampled VmHWM, %.1f MB ru_maxrss (target < 64 MB)\n",
              static_cast<double>(peak_hwm) / 1024.0, static_cast<double>(peak_rss) / 1024.0);
  std::printf("answer: %s %zu bytes, %ld detail lines (expected %ld)\n\n",
              failure_answer ? "FFmpeg's failure, Some(1)," : "UNEXPECTED", answer_bytes, detail_lines,
              shape.detail_lines);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [MEGABYTES] [PAIRS] [lf|cr]\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::absolute(fs::path(argv[1]) / "flood");
  const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 1024;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string only = argc > 4 ? argv[4] : "";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path tools = PELMO_TEST_TOOLS_DIR;
  fs::copy_file(tools / "invoke_command", dir / "invoke_command");
  fs::copy_file(tools / "fake_ffmpeg", dir / PELMO_FFMPEG_NAME);

  const std::vector<Shape> shapes = {
      {"lf", "log lines ended by line feeds", "\\n", "", 20},
      // FFmpeg ends its progress line with a line feed before its last words.
      {"cr", "progress updates separated by carriage returns", "\\r", "stderr \\nConversion failed!\\n\n", 2},
  };
  for (const auto& shape : shapes) {
    if (only.empty() || only == shape.key) run_shape(dir, shape, megabytes * 1024 * 1024, pairs);
  }
  fs::remove_all(dir);
  return 0;
}
