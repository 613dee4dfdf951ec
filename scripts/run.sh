#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on this machine: the local signaling server,
# a camera station (synthetic picture and sound) and a viewer station paired with it by PIN.
# Each station prints its status, the route of the media and the frames it receives.
#
#   bash scripts/run.sh              run until Ctrl-C
#   RUN_SECONDS=20 bash scripts/run.sh
#   bash scripts/run.sh --desktop    also open the desktop program's window, paired with the camera
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
BIN="$PWD/$BUILD_DIR"

# A fresh access token for this run and the local endpoint, in the environment only.
source scripts/local_signaling_env.sh "${ORVANTA_PORT:-8787}"
# Everything stays on this machine: no public STUN look-ups.
export ORVANTA_STUN_HOSTS="${ORVANTA_STUN_HOSTS-}"

work="$(mktemp -d)"
pids=()
groups=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A process group: the window with its virtual X server.
  for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$BIN/src/server/orvanta-signal" --listen "127.0.0.1:${PORT}" &
pids+=($!)
for _ in $(seq 50); do
  curl -fsS "http://127.0.0.1:${PORT}/signal.php?token=${ORVANTA_SIGNAL_TOKEN}" >/dev/null 2>&1 && break
  sleep 0.1
done

# Sound plays only where a sound server runs; a headless machine plays nothing.
audio=none
rt="${XDG_RUNTIME_DIR:-/nonexistent}"
if [ -n "${PULSE_SERVER:-}" ] || [ -S "$rt/pulse/native" ] || [ -S "$rt/pipewire-0" ]; then audio=auto; fi

# The station itself runs in the background (its id is the one to stop), its lines prefixed as
# they come (sed -u: no buffering, so they show at once even when the output is a file).
"$BIN/src/station/orvanta-station" --role camera --source synthetic --name Nursery --audio-output "$audio" \
  --preferences "$work/camera.json" --pin-file "$work/pin" > >(sed -u 's/^/[camera] /') 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/pin" ] && break; sleep 0.1; done
if [ ! -s "$work/pin" ]; then echo "The camera did not start." >&2; exit 1; fi
PIN="$(cat "$work/pin")"

if [ "${1:-}" = "--desktop" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then prefix=(xvfb-run -a); else prefix=(); fi
  # The window pairs with the camera at once: the live picture, nothing to type.
  # In a process group of its own, so that the end of the run stops xvfb-run's children too.
  setsid "${prefix[@]}" "$BIN/src/host/orvanta" --pin "$PIN" &
  groups+=($!)
fi

duration=()
if [ -n "${RUN_SECONDS:-}" ]; then duration=(--duration "$RUN_SECONDS"); fi
"$BIN/src/station/orvanta-station" --role viewer --pin "$PIN" --source synthetic --name Nursery --audio-output "$audio" \
  --preferences "$work/viewer.json" "${duration[@]}" 2>&1 | sed -u 's/^/[viewer] /'
