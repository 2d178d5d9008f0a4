#!/usr/bin/env bash
# A one-minute live session at 1920x1080, 30 fps: HELLO -> first frame
# painted, frames painted per second, the viewer's CPU and its resident
# memory after a minute; then a reconnection (the remote closes with
# CCloseDS): "Answer" -> first frame painted again, against HELLO -> first
# frame (goal: at most 1.5 times). Run by hand after a build:
#   bash bench/session/session_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
secs="${2:-60}"
if [ "${QORA_BENCH_INNER:-0}" != 1 ]; then
  . "$root/scripts/env.sh" "$build"
  export QORA_BENCH_INNER=1 QORA_AUDIO_OUTPUT=null
  exec "$root/scripts/in-netns.sh" xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$build" "$secs"
fi
work="$(mktemp -d)"
export QORA_PROGRAM_DATA_DIR="$work/pd"
mkdir -p "$work/pd/Logs"
cp -r "$build/run/programdata/Lang" "$work/pd/"
fifo="$work/in"; mkfifo "$fifo"
"$build/bin/quorvel-host-app" --remote-host "$build/bin/quorvel-remote-host" --size 1920x1080 --fps 30 -- \
  <"$fifo" >"$work/out" 2>&1 &
app=$!
exec 3>"$fifo"
pid=""
for _ in $(seq 1 300); do
  pid="$(grep -o 'desktopviewerpipe[0-9]*' "$work/out" | head -1 | sed 's/desktopviewerpipe//')" || true
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "no viewer"; cat "$work/out"; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 5
t0=$(ticks); s0=$(date +%s.%N)
sleep "$secs"
t1=$(ticks); s1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
# A reconnection: the viewer asks for a new call ("Answer") at once.
# The viewer component's own log: "[n] dd/mm/yyyy hh:nn.ss.zzz - text".
wview="$(ls "$work/pd/Logs"/QRTC_WView*.log)"
echo 'REMOTE {"type":"action","do":"close","reason":"CCloseDS"}' >&3
for _ in $(seq 1 300); do
  [ "$(grep -c 'First frame recived' "$wview")" -ge 2 ] && break
  sleep 0.1
done
echo DISEXT >&3
wait "$app" || true
log="$(ls "$work/pd/Logs"/QRDViewer*.log)"
ms() { awk -F' - ' '{print $2}' | awk -F'[:.]' '{print (($1*60+$2)*60+$3)*1000+$4}'; }
hello=$(grep -m1 'ShowMainForm' "$log" | ms)
wms() { awk '{print $3}' | awk -F'[:.]' '{print (($1*60+$2)*60+$3)*1000+$4}'; }
first=$(grep -m1 'First frame recived' "$wview" | wms)
answer=$(grep -m1 'Answer VQ_' "$log" | ms || true)
again=$(grep 'First frame recived' "$wview" | sed -n 2p | wms || true)
fps=$(grep 'UpdateConnectionInfos]' "$log" | tail -n 20 | sed -E 's/.*\(([0-9]+) fps\).*/\1/' |
      awk '{s += $1; n++} END {if (n) printf "%.1f", s / n; else print "?"}')
hz=$(getconf CLK_TCK)
cpu=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN {printf "%.0f", (b - a) / hz / (e - s) * 100}')
echo "HELLO -> first frame painted: $((first - hello)) ms"
if [ -n "$answer" ] && [ -n "$again" ]; then
  echo "\"Answer\" -> first frame painted again: $((again - answer)) ms" \
       "($(awk -v a="$((again - answer))" -v h="$((first - hello))" 'BEGIN {printf "%.2f", a / h}')x HELLO -> first frame)"
else
  echo "\"Answer\" -> first frame painted again: no reconnection seen"
fi
echo "frames painted per second (last 20 s): $fps"
echo "viewer CPU over ${secs} s: ${cpu}% of one core"
echo "viewer resident memory after ${secs} s: $((rss / 1024)) MiB"
rm -rf "$work"
