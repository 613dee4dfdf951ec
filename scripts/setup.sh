#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run twice.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-format curl
  # the request fuzzer: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # UI, event loop, HTTP client, coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qcoro-qt6-dev libgl-dev
  # the toolkit's own texts (standard buttons) in Slovak
  qt6-translations-l10n
  # JSON, server
  nlohmann-json3-dev libboost-dev libboost-system-dev libboost-program-options-dev libssl-dev libsqlite3-dev
  # several server instances sharing one Redis (the client library, and the server the tests start)
  libhiredis-dev redis-server
  # media stack
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-tools
  libnice-dev
  # MP4 writer
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus
  # home mode: cameras announce themselves through Avahi (DNS-SD); the tests run their own Avahi
  # daemon on a private network namespace (iproute2) and system bus; avahi-browse for looking on
  avahi-daemon avahi-utils iproute2
  # run.sh: finds the window in its process group
  procps
  # the Debian packages: manual pages from --help, CPack's library dependencies, and the
  # checks of the desktop entry, the metainfo and the systemd units
  help2man file desktop-file-utils appstream systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
