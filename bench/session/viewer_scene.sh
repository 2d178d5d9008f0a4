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
# offer received -> first frame painted, and the connection's steps. Then,
# in the same run, headless Chromium receiving the same scene from the bare
# engine (bench/session/chromium_scene.mjs), when Chromium can run here.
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
# Per-thread ticks ("name ticks" lines, threads of one name summed) and the X
# server's, so the table can say where the CPU goes.
thread_ticks() {
  { for t in /proc/"$pid"/task/*; do
      name=$(tr ' ' '_' <"$t/comm") || continue
      stat=$(sed 's/^.*) //' "$t/stat") || continue
      echo "$name $(echo "$stat" | awk '{print $12 + $13}')"
    done; } 2>/dev/null | awk '{n[$1] += $2} END {for (k in n) print k, n[k]}' | sort
}
xpid=$(pgrep -n -x Xvfb -P "$(ps -o ppid= $$ | tr -d ' ')" 2>/dev/null || true)
xticks() { [ -n "$xpid" ] && awk '{print $14 + $15}' "/proc/$xpid/stat" 2>/dev/null || echo 0; }
now_us() { awk '{printf "%d", $1 * 1000000}' /proc/uptime; }
sleep 5
thread_ticks >"$work/threads0"; x0=$(xticks)
t0=$(ticks); s0=$(date +%s.%N); from=$(wc -l <"$work/notes")
sleep "$secs"
t1=$(ticks); s1=$(date +%s.%N); to=$(wc -l <"$work/notes")
thread_ticks >"$work/threads1"; x1=$(xticks)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
pss=$(awk '/^Pss:/ {print int($2 / 1024)}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo -1)
rss_anon=$(awk '/RssAnon/ {print int($2 / 1024)}' "/proc/$pid/status")
rss_file=$(awk '/RssFile/ {print int($2 / 1024)}' "/proc/$pid/status")
# Resident MiB by mapping kind: the heap and anonymous maps (frames, pools,
# decoder state) against the code and data of the loaded libraries.
maps=$(awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6; if (name == "") name = "[anon]"; else if (name ~ /\.so/) name = "libraries"; else if (name !~ /^\[/) name = "files"}
            /^Rss:/ {kb[name] += $2} END {for (k in kb) printf "%s=%d ", k, kb[k] / 1024}' "/proc/$pid/smaps" 2>/dev/null || true)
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
# CPU % of a core by thread name over the window, the busiest first (a thread
# started inside the window counts whole, one that ended is missing).
threads=$(join -a2 -e 0 -o 2.1,1.2,2.2 "$work/threads0" "$work/threads1" |
  awk -v hz="$hz" -v s="$s0" -v e="$s1" '{p = ($3 - $2) / hz / (e - s) * 100; if (p >= 0.5) printf "%.1f %s\n", p, $1}' |
  sort -rn | awk '{printf "%s %s%%, ", $2, $1}' | sed 's/, $//')
xcpu=$(awk -v a="$x0" -v b="$x1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN {printf "%.1f", (b - a) / hz / (e - s) * 100}')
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
     "CPU ${cpu}% of a core; resident $((rss / 1024)) MiB (PSS $pss MiB); mouse move -> remote record p50 $i50 ms p99 $i99 ms;" \
     "offer received -> first frame painted $offer_first ms"
echo "connection steps: $steps"
[ -n "$heap" ] && echo "viewer $heap"
echo "viewer resident: anonymous $rss_anon MiB, file-backed $rss_file MiB; by mapping (MiB): $maps"
echo "viewer CPU by thread: $threads; the X server painting the window: ${xcpu}%"
echo "RESULT side=viewer scene=$scene fps=$pfps cpu=$cpu rss_mib=$((rss / 1024)) pss_mib=$pss rss_anon_mib=$rss_anon rss_file_mib=$rss_file xserver_cpu=$xcpu p50_ms=$p50 p99_ms=$p99 input_p50_ms=$i50 input_p99_ms=$i99 first_ms=$offer_first"
r=$("$build/bin/engine_bench" scene "$secs" "$scene" "$fps" | grep -E '^(scene|bare engine|RESULT) ')
echo "$r" | grep -v '^RESULT '
echo "$r" | grep '^RESULT ' | sed "s/^RESULT /RESULT side=engine scene=$scene /"
# Headless Chromium playing the same scene from the bare engine in a <video>
# (QORA_BENCH_CHROMIUM=0 leaves it out).
if [ "${QORA_BENCH_CHROMIUM:-1}" = 1 ]; then
  c=$(node "$root/bench/session/chromium_scene.mjs" "$build/bin/engine_bench" "$secs" "$scene" "$fps" 2>/dev/null) ||
    [ -n "$c" ] || c="chromium n/a: node could not run the driver"
  echo "$c" | grep -v '^RESULT ' || true
  echo "$c" | grep '^RESULT ' | sed "s/^RESULT /RESULT side=chromium scene=$scene /" || true
fi
