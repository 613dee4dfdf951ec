#!/usr/bin/env bash
# Renders the app's screens as PNG files in English and Slovak: role selection (also of a computer
# with a camera and of one without), pairing (empty, with an error, and with cameras watched
# before), the monitor watching one live camera (also in a wide window), the camera's own screen in each of its looks (portrait,
# tablet landscape, immersive, dark screen, night light, the "New PIN" question), the settings
# screen, and the connection settings with what "Test connection" says for a server that works
# and for each kind of wrong one. A local signaling server and a synthetic camera station run for
# the length of the job. As root, also the pairing screen listing a camera found on the home
# network and the camera's screen at home (en, sk), from the home-network test on a network of
# its own (its own Avahi daemon).
#
#   bash scripts/screenshots.sh OUTDIR
#   SCREENSHOT_DISPLAY=xvfb bash scripts/screenshots.sh OUTDIR   # on a virtual X server instead
#                                                                # of Qt's offscreen platform
#   UPDATE_DOCS=1 bash scripts/screenshots.sh OUTDIR             # also the README's picture,
#                                                                # docs/screenshot.png
#   SCREENSHOT_ONLY=roles,connection bash scripts/screenshots.sh OUTDIR   # only these groups
#     (viewer, window, camera, settings, roles, connection, home)
set -euo pipefail
if [ $# -ne 1 ]; then echo "usage: $0 OUTDIR" >&2; exit 2; fi
out="$(mkdir -p "$1" && cd "$1" && pwd)"
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
BIN="$PWD/$BUILD_DIR"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" --target orvanta-signal orvanta-station orvanta-screenshots -- -j"${JOBS:-1}"

source scripts/local_signaling_env.sh "${ORVANTA_PORT:-8791}"
export ORVANTA_STUN_HOSTS=""

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$BIN/src/server/orvanta-signal" --listen "127.0.0.1:${PORT}" --state none >"$work/signal.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -fsS "http://127.0.0.1:${PORT}/signal.php?token=${ORVANTA_SIGNAL_TOKEN}" >/dev/null 2>&1 && break
  sleep 0.1
done

"$BIN/src/station/orvanta-station" --role camera --source synthetic --name Nursery --audio-output none --recordings "$work/camera-recordings" \
  --ice-local 127.0.0.1 --preferences "$work/camera.json" --pin-file "$work/pin" >"$work/camera.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/pin" ] && break; sleep 0.1; done
if [ ! -s "$work/pin" ]; then echo "The camera did not start:" >&2; cat "$work/camera.log" >&2; exit 1; fi
PIN="$(cat "$work/pin")"

if [ "${SCREENSHOT_DISPLAY:-offscreen}" = "xvfb" ]; then
  prefix=(xvfb-run -a -s "-screen 0 1280x1024x24")
  platform=xcb
else
  prefix=()
  platform=offscreen
fi
for lang in en sk; do
  QT_QPA_PLATFORM="$platform" "${prefix[@]}" "$BIN/tests/orvanta-screenshots" --out "$out" --lang "$lang" --pin "$PIN" \
    ${SCREENSHOT_ONLY:+--only "$SCREENSHOT_ONLY"}
done
if [ "$(id -u)" = 0 ] && { [ -z "${SCREENSHOT_ONLY:-}" ] || [[ ",$SCREENSHOT_ONLY," == *,home,* ]]; }; then
  cmake --build "$BUILD_DIR" --target orvanta_home_tests -- -j"${JOBS:-1}"
  ( unset ORVANTA_SIGNALING_URL ORVANTA_SIGNALING_BASE ORVANTA_SIGNAL_TOKEN
    ORVANTA_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=offscreen \
      "$BIN/tests/home/orvanta_home_tests" --gtest_filter='WindowAtHomeTest.*' >"$work/home.log" 2>&1 ) ||
    { echo "The home-network screens failed:" >&2; tail -40 "$work/home.log" >&2; exit 1; }
fi
if [ "${UPDATE_DOCS:-0}" = 1 ]; then
  mkdir -p docs
  cp "$out/viewer_window_en.png" docs/screenshot.png
  echo "Updated docs/screenshot.png"
fi
echo "Screens in $out"
