#!/usr/bin/env bash
# Answers the app's file choosers for many rounds in a row and prints how the
# rounds ended; run it beside a load (e.g. stress-ng --cpu 8) to see whether
# the answering module stays clear of GTK's own races. With MALLOC_PERTURB_
# set (e.g. 165) freed memory is overwritten, so a chooser callback that
# reaches a freed path bar button fails at once instead of now and then.
# Usage: bench/chooser_rounds/run.sh [ROUNDS, default 300] [FILES at once, 1 or 2, default 2]
#        [ROUNDS PER SESSION, default all] [BUILD_DIR, default build]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${4:-$root/build}" && pwd)"
export PELMO_APP="$build/src/app/pelmotravine"
export PELMO_CHOOSER_MODULE="${PELMO_CHOOSER_MODULE:-$build/tests/e2e/libpelmo_chooser_answers.so}"
export PELMO_SHOTS="${PELMO_SHOTS:-$(mktemp -d -t pelmo-chooser-rounds-shots-XXXXXX)}"
python3 "$root/bench/chooser_rounds/rounds.py" "${1:-300}" "${2:-2}" "${3:-${1:-300}}"
