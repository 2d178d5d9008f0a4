#!/usr/bin/env bash
# Every speed figure with its anchor measured in the same run, as one table:
# figure, ours, anchor, ratio (or difference), goal, met. Run by hand after a
# build (not part of the test command; three scenes, each the viewer then the
# bare engine for SECONDS (60 by default): about SECONDS x 6 + 3 minutes):
#   bash bench/run-all.sh [BUILD_DIR] [SECONDS]
# The machine is shared: run it a few times and read the ranges.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
secs="${2:-60}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
. "$root/scripts/env.sh" "$build"

echo "== paint (display_bench, offscreen)"
QT_QPA_PLATFORM=offscreen "$build/bin/display_bench" 2>/dev/null | tee -a "$out" | grep -v '^RESULT' || true
for run in "desktop 30" "motion 30" "desktop 60"; do
  set -- $run
  echo "== session, $1 scene, $2 fps, $secs s (viewer, then the bare engine)"
  bash "$root/bench/session/viewer_scene.sh" "$build" "$secs" "$1" "$2" 2>&1 | tee -a "$out" | grep -v '^RESULT' || true
done

python3 - "$out" <<'PY'
import sys
res = {}
for line in open(sys.argv[1]):
    if not line.startswith("RESULT "):
        continue
    kv = dict(p.split("=", 1) for p in line.split()[1:] if "=" in p)
    if "side" in kv:
        res.setdefault((kv["side"], kv["scene"]), []).append(kv)
    elif "size" in kv:
        res[("paint", kv["size"])] = kv
    elif line.split()[1] == "raster60":
        res[("raster60",)] = kv

def f(d, k):
    try:
        v = float(d[k])
        return None if v < 0 else v
    except (KeyError, ValueError, TypeError):
        return None

rows = []
def row(name, ours, anchor, kind, goal_text, limit):
    if ours is None or anchor is None:
        rows.append((name, "-" if ours is None else "%.2f" % ours, "-" if anchor is None else "%.2f" % anchor, "-", goal_text, "no figure"))
        return
    if kind == "diff":
        rel = ours - anchor
        shown = "%+.2f" % rel
        met = rel <= limit
    elif kind == "ratio_min":
        rel = ours / anchor if anchor else float("inf")
        shown = "%.2fx" % rel
        met = rel >= limit
    else:
        rel = ours / anchor if anchor else float("inf")
        shown = "%.2fx" % rel
        met = rel <= limit
    verdict = "reported" if goal_text == "report" else ("met" if met else "NOT met")
    rows.append((name, "%.2f" % ours, "%.2f" % anchor, shown, goal_text, verdict))

# viewer_scene runs: desktop 30, motion 30, desktop 60, in that order.
def runs(side, scene):
    return res.get((side, scene), [])
v_d = runs("viewer", "desktop"); e_d = runs("engine", "desktop")
v_m = runs("viewer", "motion"); e_m = runs("engine", "motion")
V30, E30 = (v_d[0] if v_d else {}), (e_d[0] if e_d else {})
V60, E60 = (v_d[1] if len(v_d) > 1 else {}), (e_d[1] if len(e_d) > 1 else {})
VM, EM = (v_m[0] if v_m else {}), (e_m[0] if e_m else {})

for label, V, E in (("desktop", V30, E30), ("motion", VM, EM)):
    row("capture->paint p50 ms, %s 1080p30 (anchor: engine capture->decoded)" % label, f(V, "p50_ms"), f(E, "p50_ms"), "diff", "<= +5 ms", 5)
    row("capture->paint p99 ms, %s 1080p30" % label, f(V, "p99_ms"), f(E, "p99_ms"), "diff", "<= +10 ms", 10)
row("mouse move -> remote record p50 ms (anchor: p99)", f(V30, "input_p50_ms"), f(V30, "input_p99_ms"), "ratio", "report", float("inf"))
row("offer -> first frame ms (anchor: engine offer -> first frame)", f(V30, "first_ms"), f(E30, "first_ms"), "ratio", "<= 1.2x", 1.2)
row("resident MiB after the run, desktop 1080p30 (anchor: bare engine)", f(V30, "rss_mib"), f(E30, "rss_mib"), "ratio", "<= 1.3x", 1.3)
row("resident MiB, absolute (anchor: 120 MiB)", f(V30, "rss_mib"), 120.0, "ratio", "<= 1.0x", 1.0)
# Where the memory goes: anonymous maps (heap, frames, decoder pools) against
# the loaded libraries' code and data; the breakdown lines above the table
# name the frames alive and the heap.
row("resident anonymous MiB, desktop 1080p30 (anchor: bare engine)", f(V30, "rss_anon_mib"), f(E30, "rss_anon_mib"), "ratio", "report", float("inf"))
row("resident file-backed MiB, desktop 1080p30 (anchor: bare engine)", f(V30, "rss_file_mib"), f(E30, "rss_file_mib"), "ratio", "report", float("inf"))
row("CPU %, desktop 1080p30 (anchor: bare engine)", f(V30, "cpu"), f(E30, "cpu"), "ratio", "<= 1.15x", 1.15)
row("CPU %, motion 1080p30 (anchor: bare engine)", f(VM, "cpu"), f(EM, "cpu"), "ratio", "<= 1.15x", 1.15)
# Per frame: on a loaded machine the viewer and the engine may not get the
# same frame rate, and a side that drops frames spends less.
def per_frame(d):
    c, n = f(d, "cpu"), f(d, "fps")
    return c * 10.0 / n if c is not None and n else None
row("CPU ms per frame, desktop 1080p30 (anchor: bare engine)", per_frame(V30), per_frame(E30), "ratio", "<= 1.15x", 1.15)
row("CPU ms per frame, motion 1080p30 (anchor: bare engine)", per_frame(VM), per_frame(EM), "ratio", "<= 1.15x", 1.15)
row("X server CPU % painting the window, desktop 1080p30 (anchor: the viewer's)", f(V30, "xserver_cpu"), f(V30, "cpu"), "ratio", "report", float("inf"))
row("X server CPU % painting the window, motion 1080p30 (anchor: the viewer's)", f(VM, "xserver_cpu"), f(VM, "cpu"), "ratio", "report", float("inf"))
row("frames painted/s, desktop 1080p30 (anchor: engine decoded/s)", f(V30, "fps"), f(E30, "fps"), "ratio_min", "report", 0)
# Headless Chromium playing the same scene from the bare engine in a <video>.
c_d = runs("chromium", "desktop"); c_m = runs("chromium", "motion")
C30, CM = (c_d[0] if c_d else {}), (c_m[0] if c_m else {})
def chromium_row(name, ours, anchor, kind, goal_text, limit):
    if anchor is None:
        rows.append((name, "-" if ours is None else "%.2f" % ours, "n/a", "-", goal_text,
                     "n/a: headless Chromium did not run (see its line above)"))
    else:
        row(name, ours, anchor, kind, goal_text, limit)
chromium_row("CPU %, desktop 1080p30 (anchor: headless Chromium, same scene)", f(V30, "cpu"), f(C30, "cpu"), "ratio", "<= 0.6x", 0.6)
chromium_row("CPU %, motion 1080p30 (anchor: headless Chromium, same scene)", f(VM, "cpu"), f(CM, "cpu"), "ratio", "<= 0.6x", 0.6)
chromium_row("PSS MiB, desktop 1080p30 (anchor: headless Chromium, all processes)", f(V30, "pss_mib"), f(C30, "pss_mib"), "ratio", "report", float("inf"))
chromium_row("Chromium frames presented/s, desktop 1080p30 (anchor: viewer painted/s)", f(C30, "fps"), f(V30, "fps"), "ratio_min", "report", 0)
row("frames painted/s at 1080p60 (anchor: engine decoded/s)", f(V60, "fps"), f(E60, "fps"), "ratio_min", ">= 0.97x", 0.97)
p1 = res.get(("paint", "1920x1080"), {}); p4 = res.get(("paint", "3840x2160"), {})
row("delivery + 1:1 paint 1080p ms (anchor: one memcpy)", f(p1, "paint_ms"), f(p1, "memcpy_ms"), "ratio", "<= 1.5x", 1.5)
row("3840x2160 scaled smooth paint ms (anchor: 16.7 ms)", f(p4, "scaled_ms"), 16.7, "ratio", "<= 1.0x", 1.0)
if p4:
    print("(3840x2160: one memcpy %.2f ms in the same run)" % float(p4["memcpy_ms"]))

w = [max(len(r[i]) for r in rows + [("figure", "ours", "anchor", "ratio", "goal", "met")]) for i in range(6)]
print()
for r in [("figure", "ours", "anchor", "ratio", "goal", "met")] + rows:
    print("  ".join(c.ljust(w[i]) for i, c in enumerate(r)).rstrip())
PY
