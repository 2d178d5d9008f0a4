# Points the viewer, the stand-ins and the tests at the build's run tree.
# Usage: . scripts/env.sh [BUILD_DIR]
_qora_build="${1:-${QORA_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")/.." && pwd)/build}}"
export QORA_BUILD_DIR="$_qora_build"
export QORA_PROGRAM_DATA_DIR="$_qora_build/run/programdata"
export QORA_USER_DATA_DIR="$_qora_build/run/userdata"
export QORA_TEMP_DIR="$_qora_build/run/temp"
export QORA_DESKTOP_DIR="$_qora_build/run/desktop"
export QORA_ICE_LOCAL_ADDRESSES="${QORA_ICE_LOCAL_ADDRESSES:-127.0.0.1}"
# The viewer creates no folder at start: the run tree provides them.
mkdir -p "$QORA_PROGRAM_DATA_DIR/Logs" "$QORA_PROGRAM_DATA_DIR/Lang" "$QORA_USER_DATA_DIR" \
         "$QORA_TEMP_DIR" "$QORA_DESKTOP_DIR"
unset _qora_build
