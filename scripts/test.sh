#!/usr/bin/env bash
# Installs what is missing, builds what is out of date, and runs every test
# tier: the C++ tests (unit, fake-FFmpeg, real-FFmpeg, the app under Xvfb)
# through ctest, then the page's unit tests (Vitest) and browser tests (Chromium).
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1
bash scripts/build.sh -DPELMO_BUILD_TESTS=ON -DPELMO_WERROR=ON || exit 1

logs=$(mktemp -d)
status=0

ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900 2>&1 | tee "$logs/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

bash scripts/lint.sh 2>&1 | tee "$logs/lint.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

if [ -f ui/package.json ]; then
  (cd ui && npm test) 2>&1 | tee "$logs/vitest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  (cd ui && npm run test:e2e) 2>&1 | tee "$logs/browser.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
fi

# One closing line over all tiers.
passed=0 failed=0
if line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/ctest.log" | tail -1); then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
fi
if [ -f "$logs/vitest.log" ]; then
  line=$(sed -E 's/\x1b\[[0-9;]*m//g' "$logs/vitest.log" | grep -E '^ +Tests ' | tail -1)
  p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+'); f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+')
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
  [ -n "$line" ] || failed=$((failed + 1))
fi
if [ -f "$logs/browser.log" ]; then
  p=$(grep -E '^# pass ' "$logs/browser.log" | tail -1 | grep -oE '[0-9]+'); f=$(grep -E '^# fail ' "$logs/browser.log" | tail -1 | grep -oE '[0-9]+')
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
fi
rm -rf "$logs"
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
echo "total: $passed passed, $failed failed"
exit "$status"
