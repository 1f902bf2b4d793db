#!/usr/bin/env bash
# Static checks of the C++ sources with the repository's .clang-tidy; any
# finding fails. Needs a configured build/ (its compile_commands.json).
# Usage: scripts/lint.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing; build first (scripts/build.sh)" >&2
  exit 1
fi
# Our own sources only; generated files live under the build folder.
if run-clang-tidy-19 -p "$build" -quiet -j "$(nproc)" "^$PWD/(webframe|src|config|tools|tests)/" >"$build/clang-tidy.log" 2>&1; then
  echo "lint: clang-tidy found nothing"
else
  grep -E '(warning|error):' "$build/clang-tidy.log" | sort -u
  echo "lint: clang-tidy findings above (full log: $build/clang-tidy.log)"
  exit 1
fi
