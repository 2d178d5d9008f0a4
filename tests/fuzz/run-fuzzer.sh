#!/bin/sh
# Runs one fuzz target for a bounded time over its seeds.
# Usage: run-fuzzer.sh FUZZER SEED_DIR CORPUS_DIR [SECONDS [DICTIONARY]]
set -eu
fuzzer=$1
seeds=$2
corpus=$3
seconds=${4:-60}
dict=${5:-}
mkdir -p "$corpus"
cp "$seeds"/* "$corpus/" 2>/dev/null || true
set -- -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -print_final_stats=1
if [ -n "$dict" ]; then
  set -- "$@" -dict="$dict"
fi
# LeakSanitizer stays on: a leak found is a finding like a crash.
ASAN_OPTIONS=detect_leaks=1 exec "$fuzzer" "$@" "$corpus"
