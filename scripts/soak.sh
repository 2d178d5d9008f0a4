#!/usr/bin/env bash
# A live session for MINUTES minutes under Xvfb in a private network
# namespace, with input, chat, clipboard and a file transfer every minute,
# sampling the viewer's memory, threads and open files (scripts/soak.py).
# Run by hand after a build; prints a table and a verdict.
# Usage: scripts/soak.sh MINUTES [BUILD_DIR]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 MINUTES [BUILD_DIR]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build}
. "$src/scripts/env.sh" "$build"
exec "$src/scripts/in-netns.sh" xvfb-run -a -s "-screen 0 1600x900x24 -noreset" \
  python3 "$src/scripts/soak.py" "$build/bin" "$QORA_USER_DATA_DIR" "$QORA_PROGRAM_DATA_DIR/Lang" "$1"
