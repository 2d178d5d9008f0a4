#!/usr/bin/env bash
# Installs what is missing, builds, and runs a live session: the
# host-application stand-in starts the remote host and the viewer and relays
# their signalling. With a display the window stays until it is closed (or
# Ctrl+C); without one the session runs under Xvfb, a screenshot of the
# viewer is saved, and the session closes by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
. scripts/env.sh "$PWD/build"
if [ -n "${DISPLAY:-}" ]; then
  exec scripts/in-netns.sh scripts/demo-session.sh interactive
fi
exec scripts/in-netns.sh xvfb-run -a -s "-screen 0 1600x900x24" scripts/demo-session.sh headless
