#!/usr/bin/env bash
# Runs one fuzz target for as long as asked, under AddressSanitizer and
# UndefinedBehaviorSanitizer, over its seeds and dictionary. The corpus it
# grows is kept in the build folder for the next run.
# Usage: scripts/fuzz-long.sh TARGET SECONDS [BUILD_DIR]
#   FUZZ_RUNS=N ends it after N executions if that comes first.
#   TARGET: protocol, pipe, files, sdp, lang, stats, clipboard or cursor
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [BUILD_DIR]" >&2
  exit 2
fi
target=$1
seconds=$2
src=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$src/build/instrumented/asan}
fuzz=$src/tests/fuzz
if [ ! -d "$fuzz/$target-seeds" ]; then
  echo "no fuzz target '$target' (seeds in tests/fuzz/TARGET-seeds)" >&2
  exit 2
fi
bash "$src/scripts/instrumented-build.sh" "$build" "-DQORA_FUZZ=ON" "${target}_fuzzer"
corpus=$build/fuzz-corpus/$target
mkdir -p "$corpus" "$build/fuzz-crashes/$target"
cp -n "$fuzz/$target-seeds"/* "$corpus/" 2>/dev/null || true
# Leaks are reported at exit (a long run ends by its time limit).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -max_len=262144 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$fuzz/dicts/$target.dict" \
  -artifact_prefix="$build/fuzz-crashes/$target/" "$corpus"
