#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Only what is missing: with everything in place it asks apt nothing, and
# needs no root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates python3
  # window, web view, dialogs
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # libraries
  libboost1.81-dev libboost-url1.81-dev libboost-filesystem1.81-dev libicu-dev nlohmann-json3-dev libbrotli-dev brotli libglib2.0-dev
  # the converter itself
  ffmpeg
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-tidy-19 clang-format-19
  chromium webkit2gtk-driver
  # FUSE file systems without hard links or the no-replace rename, for the move-into-place tests
  fuse3 exfat-fuse exfatprogs fusefat dosfstools
  # ext4 made on an image file, for the tests of a full disk whose folder cannot grow
  e2fsprogs
  # an SFTP share without an ssh server: sshfs in passive mode talking to sftp-server
  sshfs openssh-sftp-server
  # one folder mounted twice, where a lock taken through one mount is unseen through the other
  bindfs
  # video in the web view
  gstreamer1.0-plugins-good gstreamer1.0-libav libgl1-mesa-dri libegl-mesa0
  # headless runs and screenshots
  xvfb xauth fonts-dejavu-core imagemagick xdotool
  # a session bus where none runs (dbus-run-session), for GSettings writes
  dbus-daemon
  # icon generation
  webp icnsutils librsvg2-bin
)

# The page's toolchain needs Node.js and npm; use Debian's only where node is missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# dpkg-query lists only the packages it knows, and fails when one is unknown.
declare -A installed=()
while read -r state package; do
  if [ "$state" = ii ]; then installed[$package]=1; fi
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
