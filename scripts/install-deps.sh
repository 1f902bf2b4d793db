#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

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
  # video in the web view
  gstreamer1.0-plugins-good gstreamer1.0-libav libgl1-mesa-dri libegl-mesa0
  # headless runs and screenshots
  xvfb xauth fonts-dejavu-core imagemagick xdotool
  # icon generation
  webp icnsutils librsvg2-bin
)

apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"

# The page's toolchain needs Node.js and npm; use Debian's only where node is missing.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends nodejs npm
fi
