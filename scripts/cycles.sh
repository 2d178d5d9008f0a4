#!/usr/bin/env bash
# N viewer start -> session -> close cycles in a row (tests/e2e/cycles_e2e.py)
# under Xvfb in a private network namespace. As root the cycles also get a
# private /tmp and /dev/shm, so anything a cycle leaves there is seen.
# Usage: scripts/cycles.sh N [BUILD_DIR]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 N [BUILD_DIR]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build}
if [ "$(id -u)" = "0" ] && [ "${QORA_PRIVATE_TMP:-0}" != "1" ]; then
  exec unshare --mount --propagation private -- sh -c '
    mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=1777 tmpfs /dev/shm || exit 1
    QORA_PRIVATE_TMP=1 exec bash "$0" "$@"' "$0" "$1" "$build"
fi
. "$src/scripts/env.sh" "$build"
exec "$src/scripts/in-netns.sh" xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
  python3 "$src/tests/e2e/cycles_e2e.py" "$build/bin" "$QORA_USER_DATA_DIR" "$QORA_PROGRAM_DATA_DIR/Lang" "$1"
