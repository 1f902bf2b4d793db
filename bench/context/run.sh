#!/usr/bin/env bash
# Builds the context benchmarks (Release, own folder) and runs them.
# Usage: bench/context/run.sh [extra benchmark flags]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-bench-context"

# The tree embeds the built page: build it once when it is missing.
[ -f "$root/ui/dist/index.html" ] || (cd "$root/ui" && npm ci --no-audit --no-fund && npm run build)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELMO_BUILD_BENCH=ON -DPELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_context
"$build/bench/context/bench_context" "$@"
