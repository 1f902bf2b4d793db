#!/usr/bin/env bash
# Builds the permission benchmarks in their own build folder and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${root}/build-bench-permissions"
# The tree embeds the built page: build it once when it is missing.
[ -f "${root}/ui/dist/index.html" ] || (cd "${root}/ui" && npm ci --no-audit --no-fund && npm run build)
cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELMO_BUILD_BENCH=ON -DPELMO_BUILD_TESTS=OFF >/dev/null
cmake --build "${build}" --target bench_permissions
"${build}/bench/permissions/bench_permissions" "$@"
