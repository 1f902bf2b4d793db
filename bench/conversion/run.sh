#!/usr/bin/env bash
# Builds the conversion benchmarks in their own build folder and prints their
# figures. Generated media are kept in bench/out/ (git-ignored).
#   bench/conversion/run.sh [PAIRS, default 7] [FLOOD_MEGABYTES] [COMMAND]   (COMMAND: run only that one)
#   PLACEMENT_ROUNDS=N sets the rounds of the move-into-place section (default 9).
#   CONTAINER_ROUNDS=N sets the rounds of the container section (default 3).
set -euo pipefail
cd "$(dirname "$0")/../.."

source bench/common.sh

build=build-bench-conversion
BENCH_WITH_TESTS=ON bench_build "$build" conversion_overhead conversion_stderr_flood invoke_command fake_ffmpeg

mkdir -p bench/out
echo "== Bounded memory: 1 GB of FFmpeg standard error =="
"$build/bench/conversion/conversion_stderr_flood" bench/out "${2:-1024}"
echo
echo "== Overhead over FFmpeg run directly =="
"$build/bench/conversion/conversion_overhead" bench/out "${1:-7}" ${3:+"$3"}

echo
echo "== Moving the output into place =="
cmake --build "$build" --parallel "${BENCH_JOBS:-4}" --target conversion_placement
"$build/bench/conversion/conversion_placement" bench/out "${PLACEMENT_ROUNDS:-9}"

# CPU time of Convert Any Video into each offered container vs MP4, one clip.
# Rounds: CONTAINER_ROUNDS (default 3).
BENCH_WITH_TESTS=ON bench_build "$build" conversion_containers invoke_command
echo
echo "== CPU time of each video container vs MP4 =="
"$build/bench/conversion/conversion_containers" bench/out "${CONTAINER_ROUNDS:-3}"
