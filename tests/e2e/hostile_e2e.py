#!/usr/bin/env python3
"""A hostile remote computer against the real viewer process.

The host-application stand-in starts the viewer and the remote host with
--hostile TABLE (tests/e2e/hostile-table.jsonl): after a normal connect the
remote sends every crafted message of the table on the viewer's channels,
each case followed by a heartbeat. Under Xvfb, in the private network
namespace, with HOME and TMPDIR private:
  alive     -- every case is followed by an ImAlive (the remote's view of the
               heartbeat), the viewer process still runs, and DISEXT ends it
               with exit code 0;
  contained -- nothing changes outside the folders the viewer may write
               (desktop, temp, program data, runtime): the private HOME and
               TMPDIR are the same before and after;
  bounded   -- the viewer's peak memory stays under 2 GiB;
  quiet     -- no line of the viewer's logs repeats more than a few times,
               while the floods send 10^5 messages each.

Usage: hostile_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR TABLE [CASE,CASE...]
"""
import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

from e2e_kit import StandInOutput, check, end_with_disext, failures, make_wait_until, stop_stand_in, workspace

BIN, USER_DATA, LANG, TABLE = sys.argv[1:5]
ONLY = sys.argv[5] if len(sys.argv) > 5 else ""
wait_until = make_wait_until(60.0, 0.2)
# Far above a session's need, far below what a count taken at its word would take.
MAX_PEAK_KIB = 2 * 1024 * 1024

work, prog, env = workspace("qora-hostile-", LANG, USER_DATA, extra_dirs=("home", "tmp"))
home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
env.update({"HOME": home, "TMPDIR": tmp})
with open(os.path.join(home, "keep.txt"), "w") as f:
    f.write("the operator's own file\n")
WRITABLE = ("desktop", "temp", "programdata", "runtime")


def snapshot():
    """Every path under the workspace outside the writable folders, with its content's digest."""
    seen = {}
    for root, dirs, files in os.walk(work):
        rel = os.path.relpath(root, work)
        if rel.split(os.sep)[0] in WRITABLE:
            continue
        for name in dirs + files:
            path = os.path.join(root, name)
            digest = "dir"
            if os.path.islink(path):
                digest = "link " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            seen[os.path.relpath(path, work)] = digest
    return seen


remote_args = [os.path.join(BIN, "quorvel-remote-host"), "--device", "LNX", "--size", "640x360",
               "--hostile", TABLE] + (["--hostile-cases", ONLY] if ONLY else []) + ["--"]
app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--device", "LNX", "--no-debug", "--remote-host"] + remote_args,
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
out = StandInOutput(app)


def viewer_peak_kib():
    """The viewer's peak resident memory (VmHWM), from the stand-in's children."""
    try:
        with open("/proc/%d/task/%d/children" % (app.pid, app.pid)) as f:
            children = f.read().split()
        for pid in children:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() != "QRDeskopViewer":
                    continue
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
    except OSError:
        pass
    return None


def remote_events(what):
    """The remote host's events; its log shares the stand-in's output, so a
    record may follow other text on a line."""
    found = []
    for line in out.lines():
        at = line.find("remote> {")
        if at < 0:
            continue
        try:
            m = json.loads(line[at + len("remote> "):])
        except ValueError:
            continue
        if m.get("type") == "event" and m.get("what") == what:
            found.append(m)
    return found

try:
    check(wait_until(lambda: out.viewer("CONTOHOST")) is not None, "the session connects (CONTOHOST)")
    before = snapshot()
    done = wait_until(lambda: remote_events("hostile-done"), limit=900.0, step=0.5)
    check(done is not None, "the remote host ran the whole table")
    cases = remote_events("hostile")
    for c in cases:
        print("     %-34s sent %-7s %s" % (c.get("case"), c.get("sent"), "alive" if c.get("alive") else "NO ANSWER"),
              flush=True)
    check(done is not None and done[0].get("settled") and len(cases) == done[0].get("cases"),
          "every case was sent (%d)" % len(cases))
    unsent = [c.get("case") for c in cases if not c.get("complete")]
    print("     not (wholly) sent, over what the engine carries in one message: %s" % unsent, flush=True)
    check(all(c.get("alive") for c in cases),
          "the viewer answered the heartbeat after every case: dead after %s" %
          [c.get("case") for c in cases if not c.get("alive")])
    check(app.poll() is None, "the viewer is still running")
    peak = viewer_peak_kib()
    check(peak is not None and peak < MAX_PEAK_KIB,
          "the viewer's peak memory stays bounded: %s MiB" % (peak // 1024 if peak else None))

    after = snapshot()
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    check(not changed, "nothing written outside the viewer's folders: %s" % changed[:20])

    # A line may come once per case (the heartbeat after each, a refusal per
    # case) and some more; a flood logged per message shows 10^5 times.
    max_repeats = 2 * len(cases) + 20
    lines = []
    for root, _, files in os.walk(os.path.join(prog, "Logs")):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                lines += f.read().decode("utf-8", "replace").splitlines()
    # Without the time, the row number and the numbers in a line: the same event.
    shape = collections.Counter(re.sub(r"\d+", "#", l.split(" - ", 1)[-1]) for l in lines if l.strip())
    noisy = [(n, s[:160]) for s, n in shape.most_common(8) if n > max_repeats]
    print("     %d log lines; most repeated: %s" % (len(lines), shape.most_common(3)), flush=True)
    check(not noisy, "no log line repeated more than %d times: %s" % (max_repeats, noisy))

    end_with_disext(out, app, 60)
finally:
    stop_stand_in(app, out)

if failures:
    print("%d check(s) failed; workspace kept in %s" % (len(failures), work))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
