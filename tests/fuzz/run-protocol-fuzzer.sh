#!/bin/sh
# Builds the protocol fuzzer with clang in its own folder and runs it for a
# bounded time. Usage: run-protocol-fuzzer.sh BUILD_DIR [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-60}
mkdir -p "$build/corpus"
launcher=
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake -S "$here/project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ $launcher >"$build/configure.log"
cmake --build "$build" -j2
# Seeds: one message of every kind, both roles, and JSON nested far deeper
# than a receiver accepts. The length cap is the largest message the engine
# sends, so those seeds are read whole; mutations still start short.
cp "$here"/seeds/* "$build/corpus/" 2>/dev/null || true
ASAN_OPTIONS=detect_leaks=0 exec "$build/protocol_fuzzer" -max_total_time="$seconds" -max_len=262144 \
  -rss_limit_mb=2048 -print_final_stats=1 "$build/corpus"
