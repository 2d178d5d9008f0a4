#!/usr/bin/env bash
# File transfer against the raw channel, run by hand after a build:
#   bash bench/files/files_bench.sh [BUILD_DIR] [MiB] [zlib|zip|request|beside|all] [ROUNDS]
# Loopback only: inside a private network namespace when run as root.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
mib="${2:-1024}"
part="${3:-all}"
rounds="${4:-1}"
. "$root/scripts/env.sh" "$build"
export QORA_AUDIO_OUTPUT=null QORA_ICE_LOCAL_ADDRESSES=127.0.0.1
exec "$root/scripts/in-netns.sh" "$build/bin/files_bench" "$mib" "$part" "$rounds"
