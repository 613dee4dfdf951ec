#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on this machine: the local signaling server
# and the desktop program. Extra arguments go to the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"

# A fresh access token for this run, shared with the stations through the environment only.
if [ -z "${ORVANTA_SIGNAL_TOKEN:-}" ]; then
  ORVANTA_SIGNAL_TOKEN="$(tr -dc 'a-z0-9' </dev/urandom | head -c 15)"
fi
export ORVANTA_SIGNAL_TOKEN
PORT="${ORVANTA_PORT:-8787}"
export ORVANTA_SIGNALING_BASE="http://127.0.0.1:${PORT}/signal.php"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -x "$BUILD_DIR/src/server/orvanta-signal" ]; then
  "$BUILD_DIR/src/server/orvanta-signal" --listen "127.0.0.1:${PORT}" &
  pids+=($!)
fi

# Without a display, run the window on a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  exec_prefix=(xvfb-run -a)
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$BUILD_DIR/src/host/orvanta" "$@"
