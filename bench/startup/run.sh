#!/usr/bin/env bash
# Cold start to the page's content on screen and idle memory (PSS, USS and the
# process tree's distinct pages) of the app and its WebKit processes under Xvfb,
# five runs with medians, beside a bare WebKitGTK window; and the stripped
# executable's size. Usage: bench/startup/run.sh [build folder, default build-bench]
# The waits scale with the machine's load; CONTENT_DEADLINE, QUIET_LIMIT and
# DEADLINE_SCALE set them (see measure.py). Its own checks:
# python3 -m unittest discover -s bench/startup
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
# The page as its sources are now: the app embeds ui/dist at build time.
(cd ui && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build >/dev/null)
source bench/common.sh
bench_build "$build" pelmotravine bare_webkit_startup content_probe tree_pages >/dev/null
python3 bench/startup/measure.py "$build/src/app/pelmotravine" "$build/bench/startup/bare_webkit_startup" \
  "$build/bench/startup/content_probe" "$build/bench/startup/tree_pages"
