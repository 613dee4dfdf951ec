#!/usr/bin/env bash
# Builds the application, WebRTC, desktop host and end-to-end test suites with AddressSanitizer and
# UndefinedBehaviorSanitizer in a tree of their own, and runs them. Run by hand; the first build
# takes long (every translation unit is compiled again with the sanitizers; ccache keeps later
# runs short).
#
#   scripts/sanitize.sh [ctest arguments...]
#
#   BUILD_DIR     build tree (default build-asan)
#   SUITES        which suites, any of "app rtc host e2e" (default all four)
#   JOBS          compile jobs (default: the number of cores)
#   TEST_JOBS     tests run at once (default 1: the media tests keep real time, and ASan makes
#                 them several times slower)
#   DETECT_LEAKS  1 (default) or 0; leak checking needs full stack unwinding (see below)
#
# A report stops the test that made it: the test fails and its output holds the report. The
# last lines list the time the build and the tests took.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
BUILD_DIR="${BUILD_DIR:-build-asan}"
SUITES="${SUITES:-app rtc host e2e}"
JOBS="${JOBS:-$(nproc)}"
TEST_JOBS="${TEST_JOBS:-1}"
DETECT_LEAKS="${DETECT_LEAKS:-1}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

declare -A program=([app]=orvanta_app_tests [rtc]=orvanta_rtc_tests [host]=orvanta_host_tests [e2e]=orvanta_e2e_tests)
declare -A folder=([app]=tests [rtc]=tests/rtc [host]=tests/host [e2e]=tests/e2e)
targets=()
for suite in $SUITES; do
  [ -n "${program[$suite]:-}" ] || { echo "unknown suite: $suite (app, rtc, host, e2e)" >&2; exit 2; }
  targets+=("${program[$suite]}")
done

build_start=$(date +%s)
# The project's one switch puts the sanitizers into every target. The flags are emptied because
# trees made by earlier versions of this script kept the sanitizers there. Benchmarks are not
# needed here.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_SANITIZE=ON \
  -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_SHARED_LINKER_FLAGS= \
  -DORVANTA_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" --target "${targets[@]}" -- -j"$JOBS"
build_seconds=$(( $(date +%s) - build_start ))

# Suppressions for LeakSanitizer: the WebRTC layer's own list, and allocations that third-party
# libraries make once per process and never free by design. Nothing of ours belongs here.
supp="$PWD/$BUILD_DIR/lsan.supp"
{
  cat tests/rtc/lsan.supp
  cat <<'SUPP'
SUPP
} > "$supp"

export QT_QPA_PLATFORM=offscreen
export GST_REGISTRY="$PWD/$BUILD_DIR/gst-registry.bin"
# Leak reports match the suppressions on their stack frames; GLib, GStreamer and Qt are built
# without frame pointers, so the allocation stacks are unwound in full (slower, but exact).
export ASAN_OPTIONS="detect_leaks=$DETECT_LEAKS:fast_unwind_on_malloc=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Test names are the GoogleTest suites of each program (CTest discovers them when it runs), so
# the selection is read from the programs themselves.
suites_regex=""
for suite in $SUITES; do
  bin="$BUILD_DIR/${folder[$suite]}/${program[$suite]}"
  names=$(ASAN_OPTIONS=detect_leaks=0 "$bin" --gtest_list_tests | grep -E '^[^ #]' | sed -E 's/\.( .*)?$//' | sort -u)
  for name in $names; do suites_regex+="${suites_regex:+|}$name"; done
done

test_start=$(date +%s)
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$TEST_JOBS" --timeout "${TEST_TIMEOUT:-1800}" \
  -R "^($suites_regex)\." "$@" || status=$?
test_seconds=$(( $(date +%s) - test_start ))

echo "sanitize: build ${build_seconds}s, tests ${test_seconds}s (suites: $SUITES; build tree $BUILD_DIR)"
exit "$status"
