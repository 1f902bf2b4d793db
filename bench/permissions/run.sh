#!/usr/bin/env bash
# Builds the permission benchmarks in their own build folder and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/common.sh"
build="$root/build-bench-permissions"
bench_build "$build" bench_permissions
"$build/bench/permissions/bench_permissions" "$@"
