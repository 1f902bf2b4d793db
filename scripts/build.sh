#!/usr/bin/env bash
# Builds the page (when present) and the C++ tree into build/, doing only what
# is missing or out of date: the page's packages when the lock file changed,
# the page when one of its files changed, cmake's configure step when build/
# was set up with other options; ninja rebuilds only what changed.
# Usage: scripts/build.sh [extra cmake -D options]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f ui/package.json ]; then
  # Written after a successful npm ci; npm ci empties node_modules first, so a
  # failed install leaves no stamp behind.
  installed=ui/node_modules/.pelmo-installed
  if [ ! -f "$installed" ] || [ ui/package-lock.json -nt "$installed" ] || [ ui/package.json -nt "$installed" ]; then
    (cd ui && npm ci --no-audit --no-fund)
    touch "$installed"
  fi

  # The page is rebuilt when the contents of its files differ from those it
  # was last built from. The stamp stays out of ui/dist, whose every file is
  # embedded in the app, and goes with node_modules when that is reinstalled.
  built=ui/node_modules/.pelmo-page-inputs
  inputs=$(cd ui && find . \( -path ./node_modules -o -path ./dist -o -path ./e2e \) -prune -o -type f -print0 |
    LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum)
  if [ ! -f ui/dist/index.html ] || [ ! -f "$built" ] || [ "$(cat "$built")" != "$inputs" ]; then
    rm -f "$built"
    (cd ui && npm run build)
    printf '%s\n' "$inputs" >"$built"
  fi
fi

# Configures only when build/ is not yet a Ninja tree whose cache already holds
# every -DNAME=VALUE given; any other argument always configures again.
configured() {
  local cache=build/CMakeCache.txt arg line
  [ -f build/build.ninja ] && [ -f "$cache" ] && grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache" || return 1
  for arg in "$@"; do
    [[ "$arg" =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || return 1
    line=$(grep -m1 -E "^${BASH_REMATCH[1]}:[A-Z]+=" "$cache") || return 1
    [ "${line#*=}" = "${BASH_REMATCH[3]}" ] || return 1
  done
}
if ! configured "$@"; then
  cmake -S . -B build -G Ninja "$@"
fi
cmake --build build --parallel "$(nproc)"
