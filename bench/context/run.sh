#!/usr/bin/env bash
# Builds the context benchmarks (Release, own folder) and runs them.
# Usage: bench/context/run.sh [extra benchmark flags]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
build="$root/build-bench-context"
bench_build "$build" bench_context
"$build/bench/context/bench_context" "$@"
