#!/usr/bin/env bash
# Builds the page and prints the sizes of its script bundle and style sheet,
# raw and brotli-compressed (quality 11, as the embedded-file table stores them).
set -euo pipefail
ui="$(cd "$(dirname "$0")/../../ui" && pwd)"

cd "$ui"
[ -d node_modules ] || npm ci --no-audit --no-fund
npm run build >/dev/null

script_limit=$((500 * 1024))
printf '%-34s %12s %12s\n' file raw brotli
for file in dist/assets/*.js dist/assets/*.css; do
  raw=$(stat -c %s "$file")
  compressed=$(brotli -c -q 11 "$file" | wc -c)
  printf '%-34s %12d %12d\n' "$(basename "$file")" "$raw" "$compressed"
done
script=$(stat -c %s dist/assets/*.js)
if [ "$script" -le "$script_limit" ]; then verdict=within; else verdict=over; fi
echo "script: $script bytes raw, $verdict the target of $script_limit bytes (500 KiB)"
