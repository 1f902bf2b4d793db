#!/usr/bin/env bash
# A queue of 500 tiny images through Convert All in the real app under Xvfb:
# wall time and the CPU of the app's processes beside FFmpeg's.
# Usage: bench/queue/run.sh [build folder, default build-bench]
# Environment: ITEMS (default 500), QUEUE_TIMEOUT seconds (default 600).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
# The page as its sources are now: the app embeds ui/dist at build time.
(cd ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build >/dev/null)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_BENCH=ON -DPELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target pelmotravine >/dev/null
python3 bench/queue/measure.py "$build/src/app/pelmotravine"
