#!/usr/bin/env bash
# Installs everything, builds, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh -DPELMO_BUILD_TESTS=OFF

if [ -x build/src/app/pelmotravine ]; then
  exec build/src/app/pelmotravine
fi
echo "Built: the conversion back end and its test driver (build/tests/invoke_command is built by scripts/test.sh)."
echo "The window is not built yet."
