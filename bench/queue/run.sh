#!/usr/bin/env bash
# A queue of 500 tiny images through Convert All in the real app under Xvfb:
# wall time and the CPU of the app's processes beside FFmpeg's, for the page as
# it is and for the same page with its queue rows not memoised, the two apps
# measured in turns within one run so that both see the same machine load.
# Usage: bench/queue/run.sh [build folder, default build-bench-queue]
# Environment: ITEMS (default 500), ROUNDS per variant (default 2),
# QUEUE_TIMEOUT seconds per conversion (default 600).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
build="${1:-build-bench-queue}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
(cd ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; })

work="$(mktemp -d -t pelmo-bench-queue-ui.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The rows drawn afresh on every drawing of the list: the memo wrapper and its
# import go. Stops when the row's source no longer reads as expected, rather
# than measure a page that differs in some other way or not at all.
unmemoise() {
  local row="$1/src/queue/QueueRow.tsx"
  local import="import { memo } from 'react';"
  local wrapped='export const QueueRow = memo(function QueueRow('
  if ! grep -qxF "$import" "$row" || [ "$(grep -cF "$wrapped" "$row")" != 1 ] \
    || [ "$(grep -c 'memo\b' "$row")" != 2 ]; then
    echo "bench/queue: $row no longer imports memo once and wraps QueueRow in it once;" \
      "update unmemoise() in $0" >&2
    exit 1
  fi
  sed -i -e "/^import { memo } from 'react';\$/d" \
    -e 's/^export const QueueRow = memo(function QueueRow(/export const QueueRow = (function QueueRow(/' "$row"
  if grep -q 'memo\b' "$row"; then
    echo "bench/queue: memo is still used in $row after the change" >&2
    exit 1
  fi
}

# Each variant: the page built from its own copy of ui/ (the installed
# node_modules linked in) into the variant's build folder, and the app that
# embeds it.
for variant in memo plain; do
  copy="$work/$variant"
  mkdir -p "$copy"
  tar -C ui --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$copy" -xf -
  ln -s "$root/ui/node_modules" "$copy/node_modules"
  [ "$variant" = memo ] || unmemoise "$copy"
  page="$build/$variant/page"
  (cd "$copy" && npm run build -- --outDir "$page" --emptyOutDir >/dev/null)
  cmake -S . -B "$build/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMO_BUILD_BENCH=ON \
    -DPELMO_BUILD_TESTS=OFF -DPELMO_PAGE_DIR="$page" >/dev/null
  cmake --build "$build/$variant" --target pelmotravine >/dev/null
done

python3 bench/queue/measure.py memoised="$build/memo/src/app/pelmotravine" \
  "not memoised"="$build/plain/src/app/pelmotravine"
