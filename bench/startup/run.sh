#!/usr/bin/env bash
# Cold start to first paint and idle PSS (app and WebKit processes) under Xvfb,
# five runs with medians, beside a bare WebKitGTK window; and the stripped
# executable's size. Usage: bench/startup/run.sh [build folder, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_BENCH=ON -DPELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target pelmotravine pelmotravine_startup_probe bare_webkit_startup >/dev/null
python3 bench/startup/measure.py "$build/bench/startup/pelmotravine_startup_probe" \
  "$build/bench/startup/bare_webkit_startup" "$build/src/app/pelmotravine"
