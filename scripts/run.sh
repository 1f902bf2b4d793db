#!/usr/bin/env bash
# Installs what is missing, builds what is out of date, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh -DPELMO_BUILD_TESTS=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built build/src/app/pelmotravine, but there is no display to open its window on." >&2
  echo "Start it from a desktop session, or under Xvfb: xvfb-run -a build/src/app/pelmotravine" >&2
  exit 1
fi
# Without a session bus (Xvfb, containers) every GSettings write, the file
# chooser's among them, fails with a dconf warning; the app gets one of its own.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] &&
  command -v dbus-run-session >/dev/null 2>&1; then
  exec dbus-run-session -- build/src/app/pelmotravine
fi
exec build/src/app/pelmotravine
