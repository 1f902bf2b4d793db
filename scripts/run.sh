#!/usr/bin/env bash
# Installs everything, builds, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh -DPELMO_BUILD_TESTS=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built build/src/app/pelmotravine, but there is no display to open its window on." >&2
  echo "Start it from a desktop session, or under Xvfb: xvfb-run -a build/src/app/pelmotravine" >&2
  exit 1
fi
exec build/src/app/pelmotravine
