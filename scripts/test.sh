#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Clones in other folders share the compiler cache (the fuzzer's own build too).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
bash scripts/build.sh
. scripts/env.sh "$PWD/build"
cd build
ctest --output-on-failure -j2 --timeout 900 "$@"
