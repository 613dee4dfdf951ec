#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on this machine: the local signaling server,
# a camera station (this machine's webcam and microphone when it has them, else a synthetic moving
# picture and tone) and the desktop program's window, already paired with the camera's PIN and
# showing its live picture. On a machine without a display the window opens on a virtual X server.
#
#   bash scripts/run.sh                   until Ctrl-C or the window is closed
#   RUN_SECONDS=20 bash scripts/run.sh    ends by itself after 20 s; fails if the window got no picture
#   bash scripts/run.sh --headless        no window: a camera station and a viewer station
#   ORVANTA_CAMERA_SOURCE=synthetic|device bash scripts/run.sh   the camera's source, chosen by hand
set -euo pipefail
mode=desktop
case "${1:-}" in
  "" | --desktop) ;;
  --headless) mode=headless ;;
  -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
  *) echo "usage: $0 [--headless]" >&2; exit 2 ;;
esac
if [ -n "${RUN_SECONDS:-}" ] && ! [[ "$RUN_SECONDS" =~ ^[1-9][0-9]*$ ]]; then
  echo "RUN_SECONDS is a whole number of seconds" >&2
  exit 2
fi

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
# The window quits cleanly on SIGTERM; its virtual X server (same process group) goes after it,
# so the window never sees its display vanish.
stop_group() {
  local g="$1" p
  for p in $(pgrep -g "$g" -x orvanta || true); do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 50); do pgrep -g "$g" -x orvanta >/dev/null || break; sleep 0.1; done
  kill -TERM -- "-$g" 2>/dev/null || true
}
cleanup() {
  for g in "${groups[@]}"; do stop_group "$g"; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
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

# Sound plays (and a microphone records) only where a sound server runs.
audio=none
rt="${XDG_RUNTIME_DIR:-/nonexistent}"
if [ -n "${PULSE_SERVER:-}" ] || [ -S "$rt/pulse/native" ] || [ -S "$rt/pipewire-0" ]; then audio=auto; fi

# The camera's source: the webcam and microphone when both are there.
source_kind="${ORVANTA_CAMERA_SOURCE:-}"
if [ -z "$source_kind" ]; then
  source_kind=synthetic
  if compgen -G "/dev/video*" >/dev/null && [ "$audio" = auto ]; then source_kind=device; fi
fi
case "$source_kind" in
  device | synthetic) ;;
  *) echo "ORVANTA_CAMERA_SOURCE is device or synthetic" >&2; exit 2 ;;
esac

# Starts the camera station with source $1 and waits for its PIN; false when it ends first.
# The station runs in the background (its id is the one to stop), its lines prefixed as they
# come (sed -u: no buffering, so they show at once even when the output is a file).
start_camera() {
  rm -f "$work/pin"
  "$BIN/src/station/orvanta-station" --role camera --source "$1" --name Nursery --audio-output "$audio" \
    --preferences "$work/camera.json" --pin-file "$work/pin" > >(sed -u 's/^/[camera] /') 2>&1 &
  camera_pid=$!
  pids+=("$camera_pid")
  for _ in $(seq 150); do
    [ -s "$work/pin" ] && return 0
    kill -0 "$camera_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
if [ "$source_kind" = device ]; then
  echo "Camera: this machine's webcam and microphone"
  if ! start_camera device; then
    kill "$camera_pid" 2>/dev/null || true
    echo "The webcam could not be started: the camera shows the synthetic test picture instead."
    source_kind=synthetic
  fi
else
  echo "Camera: synthetic test picture and tone (no webcam with a microphone found)"
fi
if [ "$source_kind" = synthetic ] && ! start_camera synthetic; then
  echo "The camera did not start." >&2
  exit 1
fi
PIN="$(cat "$work/pin")"

if [ "$mode" = headless ]; then
  duration=()
  if [ -n "${RUN_SECONDS:-}" ]; then duration=(--duration "$RUN_SECONDS"); fi
  "$BIN/src/station/orvanta-station" --role viewer --pin "$PIN" --source synthetic --name Nursery \
    --audio-output "$audio" --preferences "$work/viewer.json" "${duration[@]}" 2>&1 | sed -u 's/^/[viewer] /'
  exit 0
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the window opens on a virtual X server."
  prefix=(xvfb-run -a -s "-screen 0 1280x1024x24")
else
  prefix=()
fi
# The window pairs with the camera at once (--pin): the live picture, nothing to type. Its own
# preferences for this run, so the run leaves the user's settings alone. In a process group of
# its own, so that the end of the run stops xvfb-run's children too.
echo "Viewer: the desktop window, paired with PIN $PIN"
setsid "${prefix[@]}" "$BIN/src/host/orvanta" --pin "$PIN" --preferences "$work/window.json" \
  > >(sed -u 's/^/[viewer] /' | tee "$work/window.log") 2>&1 &
window=$!
groups+=("$window")

if [ -n "${RUN_SECONDS:-}" ]; then
  end=$((SECONDS + RUN_SECONDS))
  while [ "$SECONDS" -lt "$end" ] && kill -0 "$window" 2>/dev/null; do sleep 0.2; done
  if ! grep -q "video: first frame" "$work/window.log"; then
    echo "The window showed no picture from the camera within ${RUN_SECONDS} s." >&2
    exit 1
  fi
  echo "The window watched the camera; the run ends after ${RUN_SECONDS} s."
else
  wait "$window" || true
fi
