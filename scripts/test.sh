#!/usr/bin/env bash
# Installs everything, builds, and runs every test tier.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh -DPELMO_BUILD_TESTS=ON

ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900
