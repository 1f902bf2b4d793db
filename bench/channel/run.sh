#!/usr/bin/env bash
# The command channel beside a bare evaluate-script call: round trips of small
# calls (one after another and 500 at once), a 1 MB answer of non-ASCII text
# and a 5,000-file chooser-sized answer, each timed in the page, the two kinds
# of view run in turns under one Xvfb with medians and their ratio.
# Usage: bench/channel/run.sh [build folder, default build-bench-channel]
# Environment: ROUNDS runs of each kind (default 7).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench-channel}"
source bench/common.sh
bench_build "$build" channel_bench >/dev/null
python3 bench/channel/measure.py "$build/bench/channel/channel_bench"
