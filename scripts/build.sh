#!/usr/bin/env bash
# Builds the page (when present) and the C++ tree into build/.
# Usage: scripts/build.sh [extra cmake -D options]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f ui/package.json ]; then
  (cd ui && npm ci --no-audit --no-fund && npm run build)
fi

cmake -S . -B build -G Ninja "$@"
cmake --build build --parallel "$(nproc)"
