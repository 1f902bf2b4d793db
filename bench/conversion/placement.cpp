// What moving FFmpeg's output into place adds: the same files written once
// straight to their final names and once into a partial folder beside them,
// then moved into place and the partial folder removed. Rounds alternate
// which way goes first, so a change in the machine's load falls on both.
// Prints per way the median and range of the rounds, the move step's own
// time, and the median added time (which also holds making and removing the
// partial folder and, over an earlier output, dropping the replaced files),
// for a single file and for an HLS output of many segments written over an
// earlier one, as a re-run is.
//
//   conversion_placement OUT_DIR [ROUNDS] [SEGMENTS] [SEGMENT_KB]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "partial_folder.hpp"

namespace fs = std::filesystem;
using pelmo::conversion::PartialFolder;

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// An HLS output: the segments, then the playlist that lists them.
void write_hls(const std::string& folder, int segments, const std::string& segment) {
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < segments; ++i) {
    const std::string name = "playlist" + std::to_string(i) + ".ts";
    write_file(folder + "/" + name, segment);
    playlist += "#EXTINF:1.0,\n" + name + "\n";
  }
  write_file(folder + "/playlist.m3u8", playlist + "#EXT-X-ENDLIST\n");
}

PartialFolder partial_in(const std::string& folder) {
  auto partial = PartialFolder::make(folder);
  if (!partial) {
    std::fprintf(stderr, "cannot make a partial folder: %s\n", partial.error().text.c_str());
    std::exit(1);
  }
  return std::move(*partial);
}

double millis(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs both ways `rounds` times, alternating which goes first; `reset` runs
// before each (untimed). `moves` holds the time of each move step alone.
void compare(const char* what, int rounds, const std::function<void()>& reset, const std::function<void()>& direct,
             const std::function<void()>& moved, std::vector<double>& moves) {
  std::vector<double> direct_ms, moved_ms, added_ms;
  moves.clear();
  for (int r = 0; r < rounds; ++r) {
    double d = 0, m = 0;
    for (int half = 0; half < 2; ++half) {
      reset();
      if ((half == 0) == (r % 2 == 0)) {
        d = millis(direct);
      } else {
        m = millis(moved);
      }
    }
    direct_ms.push_back(d);
    moved_ms.push_back(m);
    added_ms.push_back(m - d);
  }
  auto line = [](const char* label, const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("  %-36s median %10.3f ms  (range %.3f .. %.3f)\n", label, median(v), *lo, *hi);
  };
  std::printf("%s, %d rounds:\n", what, rounds);
  line("written in place", direct_ms);
  line("written in a partial folder, moved", moved_ms);
  line("  of which the move step alone", moves);
  std::printf("  %-36s median %10.3f ms  (%.1f %% of writing in place)\n", "added", median(added_ms),
              100 * median(added_ms) / median(direct_ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: conversion_placement OUT_DIR [ROUNDS] [SEGMENTS] [SEGMENT_KB]\n");
    return 2;
  }
  const fs::path base = fs::path(argv[1]) / "placement";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const int segments = argc > 3 ? std::atoi(argv[3]) : 1800;
  const std::size_t segment_kb = argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 64;
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string folder = base.string();

  std::vector<double> moves;
  // A single output file (a converted image of 2 MB): created, never replacing.
  const std::string file(2 << 20, 'x');
  const std::string single = folder + "/clip.webp";
  compare(
      "Single file (2 MB)", rounds * 10, [&] { fs::remove(single); }, [&] { write_file(single, file); },
      [&] {
        PartialFolder partial = partial_in(folder);
        write_file(partial.file("clip.webp"), file);
        moves.push_back(millis([&] {
          if (partial.move_new("clip.webp") != 0) std::exit(1);
        }));
      },
      moves);

  // An HLS output over an earlier one of the same names.
  const std::string segment(segment_kb << 10, 't');
  const std::string hls = folder + "/clip";
  fs::create_directories(hls);
  write_hls(hls, segments, segment);
  char what[96];
  std::snprintf(what, sizeof what, "HLS output, %d segments of %zu KB and the playlist, over an earlier one", segments,
                segment_kb);
  compare(
      what, rounds, [] {}, [&] { write_hls(hls, segments, segment); },
      [&] {
        PartialFolder partial = partial_in(hls);
        write_hls(partial.path(), segments, segment);
        std::string failed;
        moves.push_back(millis([&] {
          if (partial.move_all("playlist.m3u8", failed) != 0) std::exit(1);
        }));
      },
      moves);
  fs::remove_all(base);
}
