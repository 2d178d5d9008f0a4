#!/usr/bin/env bash
# One live session of the real viewer against quorvel-remote-host (VP8,
# 1920x1080, stamped frames) and then, in the same run, the bare engine
# answering the same picture (engine_bench scene). Prints the figures and
# one "RESULT k=v ..." line for each side. Run by hand after a build:
#   bash bench/session/viewer_scene.sh [BUILD_DIR] [SECONDS] [desktop|motion] [FPS]
# Viewer figures: capture -> painted p50/p99 (the viewer's QORA_BENCH_LATENCY
# notes against the stamps), stamped frames painted per second, CPU over the
# window, resident memory at its end and the notes' heap line; mouse move in
# the viewer -> the remote host's record of it (xdotool moves under Xvfb);
# offer received -> first frame painted, and the connection's steps.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
secs="${2:-60}"
scene="${3:-desktop}"
fps="${4:-30}"
if [ "${QORA_BENCH_INNER:-0}" != 1 ]; then
  . "$root/scripts/env.sh" "$build"
  export QORA_BENCH_INNER=1 QORA_AUDIO_OUTPUT=null
  exec "$root/scripts/in-netns.sh" xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$0" "$build" "$secs" "$scene" "$fps"
fi
work="$(mktemp -d)"
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QORA_PROGRAM_DATA_DIR="$work/pd" QORA_BENCH_LATENCY="$work/notes"
mkdir -p "$work/pd/Logs"
cp -r "$build/run/programdata/Lang" "$work/pd/"
fifo="$work/in"; mkfifo "$fifo"
"$build/bin/quorvel-host-app" --remote-host "$build/bin/quorvel-remote-host" --size 1920x1080 --fps "$fps" \
  --codec VP8 --stamp --scene "$scene" --monitors 1 --record "$work/record.jsonl" -- \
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
for _ in $(seq 1 600); do
  grep -q '^paint' "$work/notes" 2>/dev/null && break
  sleep 0.1
done
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
now_us() { awk '{printf "%d", $1 * 1000000}' /proc/uptime; }
sleep 5
t0=$(ticks); s0=$(date +%s.%N); from=$(wc -l <"$work/notes")
sleep "$secs"
t1=$(ticks); s1=$(date +%s.%N); to=$(wc -l <"$work/notes")
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
# Input: moves over the middle of the screen, 40 ms apart, each to a new place.
for i in $(seq 0 99); do
  xdotool mousemove $((560 + i * 8)) $((500 + (i % 2) * 6))
  sleep 0.04
done
sleep 1
echo DISEXT >&3
wait "$app" || true
app=""
hz=$(getconf CLK_TCK)
cpu=$(awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN {printf "%.1f", (b - a) / hz / (e - s) * 100}')
pct() { sort -n | awk '{v[NR] = $1} END {if (!NR) {print "-1 -1"; exit} i50 = int(0.5 * (NR - 1)) + 1; i99 = int(0.99 * (NR - 1)) + 1; printf "%.2f %.2f\n", v[i50], v[i99]}'; }
read -r p50 p99 < <(sed -n "$((from + 1)),${to}p" "$work/notes" | awk '$1 == "paint" {printf "%.3f\n", ($4 - $2) / 1000}' | pct)
painted=$(sed -n "$((from + 1)),${to}p" "$work/notes" | awk '$1 == "paint"' | wc -l)
pfps=$(awk -v n="$painted" -v s="$s0" -v e="$s1" 'BEGIN {printf "%.2f", n / (e - s)}')
# A move the viewer noted at (x, y) meets the first record of "|Mouse|Move|x|y|" after it.
read -r i50 i99 < <(python3 - "$work/notes" "$work/record.jsonl" <<'PY' | pct
import json, sys
moves = [l.split() for l in open(sys.argv[1]) if l.startswith("move ")]
recs = []
for line in open(sys.argv[2]):
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("channel") == "input" and r.get("text", "").startswith("|Mouse|Move|"):
        p = r["text"].split("|")
        recs.append((p[3], p[4], r.get("mono_us", 0)))
used = 0
for _, x, y, t in moves:
    t = int(t)
    for j in range(used, len(recs)):
        if recs[j][0] == x and recs[j][1] == y and recs[j][2] >= t:
            print("%.3f" % ((recs[j][2] - t) / 1000))
            used = j + 1
            break
PY
)
heap=$(grep '^heap' "$work/notes" | tail -1 || true)
# QORA_BENCH_KEEP=DIR keeps the logs, the notes and the input record.
if [ -n "${QORA_BENCH_KEEP:-}" ]; then
  mkdir -p "$QORA_BENCH_KEEP" && cp -r "$work/pd/Logs" "$work/notes" "$work/record.jsonl" "$QORA_BENCH_KEEP/"
fi
# Offer received (the client's debug log, monotonic) -> first stamped frame painted.
client="$(ls "$work/pd/Logs"/QORA_Client*.log 2>/dev/null | head -1 || true)"
offer=""
[ -n "$client" ] && offer=$(grep -m1 '\[Steps\] offer received' "$client" | grep -oE 'mono [0-9]+' | awk '{print $2}' || true)
painted1=$(awk '$1 == "paint" {print $4; exit}' "$work/notes")
offer_first=-1
[ -n "$offer" ] && [ -n "$painted1" ] && offer_first=$(( (painted1 - offer) / 1000 ))
steps=""
[ -n "$client" ] && steps=$(grep -o '\[Steps\] .*' "$client" | sed -E 's/\[Steps\] //; s/ \(mono [0-9]+ us\)//' | paste -sd ';' - || true)
echo "viewer, $scene scene, ${fps} fps, ${secs} s: capture -> painted p50 $p50 ms p99 $p99 ms; $pfps stamped frames painted/s;" \
     "CPU ${cpu}% of a core; resident $((rss / 1024)) MiB; mouse move -> remote record p50 $i50 ms p99 $i99 ms;" \
     "offer received -> first frame painted $offer_first ms"
echo "connection steps: $steps"
[ -n "$heap" ] && echo "viewer $heap"
echo "RESULT side=viewer scene=$scene fps=$pfps cpu=$cpu rss_mib=$((rss / 1024)) p50_ms=$p50 p99_ms=$p99 input_p50_ms=$i50 input_p99_ms=$i99 first_ms=$offer_first"
r=$("$build/bin/engine_bench" scene "$secs" "$scene" "$fps" | tail -2)
echo "$r" | head -1
echo "$r" | tail -1 | sed "s/^RESULT /RESULT side=engine scene=$scene /"
