#!/bin/sh
# Builds targets of this source tree with clang under an instrument, into a
# folder of its own, from the same CMake targets as the product.
# Usage: instrumented-build.sh BUILD_DIR "CMAKE OPTIONS" TARGET...
#   e.g. instrumented-build.sh build-asan "-DQORA_SANITIZE=address,undefined -DQORA_FUZZ=ON" pipe_fuzzer
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
options=$2
shift 2
export CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=true
mkdir -p "$build"
# shellcheck disable=SC2086
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQORA_CORE_ONLY=ON $options >"$build/configure.log"
cmake --build "$build" -j2 --target "$@"
