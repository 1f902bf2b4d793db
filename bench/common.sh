# Sourced by the benchmarks' run.sh scripts.

# bench_build FOLDER TARGET...: builds the targets in a Release build folder of
# their own, with the test tools too when BENCH_WITH_TESTS=ON, BENCH_JOBS jobs at
# a time (default 4: the machine may be shared). The tree embeds the built page,
# so the page is built first when it is missing.
bench_build() {
  local build=$1
  shift
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  [ -f "$root/ui/dist/index.html" ] || (cd "$root/ui" && npm ci --no-audit --no-fund && npm run build)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_BENCH=ON \
    -DPELMO_BUILD_TESTS="${BENCH_WITH_TESTS:-OFF}" >/dev/null
  cmake --build "$build" --parallel "${BENCH_JOBS:-4}" --target "$@"
}
