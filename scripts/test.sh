#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
# Widgets render offscreen; GStreamer keeps its registry inside the build tree.
export QT_QPA_PLATFORM=offscreen
export GST_REGISTRY="$PWD/$BUILD_DIR/gst-registry.bin"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600 "$@"
