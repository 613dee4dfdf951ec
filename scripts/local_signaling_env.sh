# Sourced by the scripts that run stations on this machine: a fresh access token (unless one is
# set) and the local signaling endpoint on port $1, shared with the stations through the
# environment only (never on a command line). Needs BIN (the build folder).
if [ -z "${ORVANTA_SIGNAL_TOKEN:-}" ]; then
  ORVANTA_SIGNAL_TOKEN="$(tr -dc 'a-z0-9' </dev/urandom | head -c 15 || true)"
fi
export ORVANTA_SIGNAL_TOKEN
PORT="$1"
export ORVANTA_SIGNALING_BASE="http://127.0.0.1:${PORT}/signal.php"
export ORVANTA_SIGNALING_URL="http://127.0.0.1:${PORT}/signal.php?token=${ORVANTA_SIGNAL_TOKEN}"
export GST_REGISTRY="$BIN/gst-registry.bin"
