#!/usr/bin/env bash
# Builds the signaling server's request fuzzer (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a tree of its own and runs it for a bounded time, starting from
# the seed corpus in fuzz/corpus. Fails on any finding and prints where its reproducer is (and
# the reproducer itself, base64-encoded, so a CI log is enough to replay it).
#
#   scripts/fuzz.sh [SECONDS]        run time, default 60
#
#   BUILD_DIR   build tree (default build-fuzz)
#   FUZZ_JOBS   compile jobs (default 1: the machine is shared)
#
# Replay a finding:   build-fuzz/signal_request_fuzzer REPRODUCER
# The seeds come from the server's bad-input tests; after changing their tables, write them again:
#   ORVANTA_FUZZ_SEEDS=$PWD/fuzz/corpus build/tests/server/orvanta_server_tests --gtest_filter='BadInputTest.*'
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

build_start=$(date +%s)
CXX=clang++ nice -n 10 cmake -S fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build "$BUILD_DIR" -- -j"${FUZZ_JOBS:-1}"
build_seconds=$(( $(date +%s) - build_start ))

# The fuzzer adds what it learns to its first corpus folder: a copy, so the seeds stay as written.
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-fuzz.XXXXXX")
cp -r fuzz/corpus "$work/corpus"
mkdir "$work/findings"

export UBSAN_OPTIONS="print_stacktrace=1"
status=0
# 16 KiB covers every seed's request line and headers (the world's body limit is 4 KiB). An input
# takes milliseconds; one that runs for 30 s hangs (the margin is for a machine busy elsewhere).
nice -n 10 "$BUILD_DIR/signal_request_fuzzer" \
  -max_total_time="$seconds" -max_len=16384 -timeout=30 -print_final_stats=1 \
  -dict=fuzz/signal_request.dict -artifact_prefix="$work/findings/" "$work/corpus" \
  >"$work/fuzz.log" 2>&1 || status=$?

seeds=$(grep -m1 'seed corpus:' "$work/fuzz.log" || true)
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/fuzz.log" | tail -n 1 || true)
execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/fuzz.log")
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
echo "fuzz: ${seeds#INFO: }"
echo "fuzz: build ${build_seconds}s, run of at most ${seconds}s: ${runs:-?} inputs, ${execs:-?} execs/s; ${done_line:-no final line}"

findings=("$work"/findings/*)
if [ "$status" -ne 0 ] || [ -e "${findings[0]}" ]; then
  { grep -v -E '^#[0-9]+[[:space:]]' "$work/fuzz.log" || true; } | tail -n 80 >&2
  echo "fuzz: FAILED (exit status $status); full log: $work/fuzz.log" >&2
  for finding in "${findings[@]}"; do
    [ -e "$finding" ] || continue
    echo "fuzz: reproducer: $finding" >&2
    if [ "$(stat -c %s "$finding")" -le 16384 ]; then
      echo "fuzz: reproducer bytes (base64):" >&2
      base64 "$finding" >&2
    fi
  done
  exit 1
fi
rm -rf "$work"
