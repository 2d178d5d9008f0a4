#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: quiet when
# everything is already present. Run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # UI
  qt6-base-dev libqt6opengl6-dev qt6-qpa-plugins libgl-dev libgl1-mesa-dri
  # WebRTC engine
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  gstreamer1.0-nice gstreamer1.0-alsa gstreamer1.0-pulseaudio gstreamer1.0-x
  # storage, JSON, compression, digests
  libsqlcipher-dev nlohmann-json3-dev zlib1g-dev libssl-dev
  # recording
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
  # X11 extras
  libx11-dev libxtst-dev libxext-dev libxfixes-dev
  # tests
  libgtest-dev libgmock-dev xvfb xauth xdotool xclip imagemagick pulseaudio
  clang libclang-rt-14-dev chromium iproute2 util-linux procps psmisc valgrind python3
  # input tests switch the virtual display's keyboard layout (setxkbmap)
  x11-xkb-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm only when npm is missing: the machine's own Node.js
# conflicts with Debian's npm package.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# playwright-core for the browser interop test (never downloads a browser).
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$here/tests/interop/package.json" ] && [ ! -d "$here/tests/interop/node_modules/playwright-core" ]; then
  echo "setup: installing npm packages for the interop test"
  (cd "$here/tests/interop" && npm install --no-audit --no-fund --silent >/dev/null)
fi
