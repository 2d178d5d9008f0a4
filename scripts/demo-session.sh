#!/usr/bin/env bash
# One demo session (see demo.sh). $1: interactive | headless
set -euo pipefail
mode="${1:-interactive}"
bin="$QORA_BUILD_DIR/bin"
args=()
if [ -x "$bin/quorvel-remote-host" ]; then
  args+=(--remote-host "$bin/quorvel-remote-host" --)
fi
if [ "$mode" = interactive ]; then
  exec "$bin/quorvel-host-app" "${args[@]}"
fi

shot="$QORA_BUILD_DIR/demo-screenshot.png"
out="$QORA_BUILD_DIR/demo-host-app.log"
fifo="$(mktemp -u)"; mkfifo "$fifo"
"$bin/quorvel-host-app" "${args[@]}" <"$fifo" >"$out" 2>&1 &
app=$!
exec 3>"$fifo"
# Wait (bounded) until the window is shown, then give it time to paint.
for _ in $(seq 1 300); do
  grep -q '"command":"WAKEUPME"' "$out" && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
sleep "${QORA_DEMO_SECONDS:-6}"
import -window root "$shot" && echo "demo: screenshot of the viewer saved in $shot"
echo DISEXT >&3
code=0
wait "$app" || code=$?
exec 3>&-
rm -f "$fifo"
cat "$out"
echo "demo: session closed (exit code $code)"
exit "$code"
