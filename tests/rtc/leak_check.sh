#!/usr/bin/env bash
# Leak check of the WebRTC layer over repeated connect/close cycles.
#
#  1. Normal build, many cycles: every cycle must connect and show a picture, and the process's
#     threads and open file descriptors must not grow with the count (a pipeline, ICE agent or
#     socket left behind would add several per cycle).
#  2. AddressSanitizer/LeakSanitizer build, fewer cycles (ASan is slow): no leak report apart
#     from the suppressions in lsan.supp (library-internal, once per process).
#
# Usage: tests/rtc/leak_check.sh [cycles] [asan-cycles]   (defaults 200 and 20)
# Build directories: build-rtc and build-rtc-asan next to the sources (made when missing).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cycles="${1:-200}"
asan_cycles="${2:-20}"

build() {
  local dir="$1"; shift
  [ -f "$dir/build.ninja" ] || cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j2 orvanta_rtc_tests >/dev/null
}

echo "== $cycles connect/close cycles (threads and descriptors must not grow)"
build "$root/build-rtc"
ORVANTA_RTC_CYCLES="$cycles" QT_QPA_PLATFORM=offscreen \
  "$root/build-rtc/tests/rtc/orvanta_rtc_tests" --gtest_filter='ConnectCloseCyclesTest.*'

echo "== $asan_cycles cycles under LeakSanitizer"
build "$root/build-rtc-asan" -DORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORVANTA_BUILD_BENCH=OFF
# Full unwinding: GLib is built without frame pointers, and the suppressions match on frames.
ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0" \
LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=1" \
ORVANTA_RTC_CYCLES="$asan_cycles" QT_QPA_PLATFORM=offscreen \
  "$root/build-rtc-asan/tests/rtc/orvanta_rtc_tests" --gtest_filter='ConnectCloseCyclesTest.*'
echo "leak check passed"
