#!/usr/bin/env bash
# A clipboard pull against a plain download of the same file, by hand after a build:
#   bash bench/files/clipfiles_bench.sh [BUILD_DIR] [MiB]
# Loopback only: inside a private network namespace when run as root.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
mib="${2:-100}"
. "$root/scripts/env.sh" "$build"
export QORA_AUDIO_OUTPUT=null QORA_ICE_LOCAL_ADDRESSES=127.0.0.1
exec "$root/scripts/in-netns.sh" "$build/bin/clipfiles_bench" "$mib"
