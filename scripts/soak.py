#!/usr/bin/env python3
"""A long live session (run through scripts/soak.sh): the viewer, the
host-application stand-in and the remote host, with every minute mouse and
keyboard input (xdotool), chat both ways, clipboard text both ways and a file
pushed by the remote. The viewer's resident memory, threads and open files
are read from /proc every 10 s and printed as a table, then a verdict: after
the first minute, memory grows less than 5 % and threads and files stay flat.

Usage: soak.py BIN_DIR USER_DATA_DIR LANG_DIR MINUTES
Exit code: 0 when the verdict holds and every round's activity got through.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_kit import StandInOutput, check, end_with_disext, failures, make_wait_until, stop_stand_in, workspace  # noqa: E402,E501

BIN, USER_DATA, LANG = sys.argv[1:4]
MINUTES = float(sys.argv[4])
SAMPLE_S = 10
MEMORY_GROWTH_LIMIT = 0.05
# A thread or a descriptor may be busy with a round's work at the moment of a
# sample; "flat" means the end of the run is back where the first minute was.
FLAT_SLACK = 2
wait_until = make_wait_until(60.0, 0.2)

work, prog, env = workspace("qora-soak-", LANG, USER_DATA, extra_dirs=("served",))
desktop = os.path.join(work, "desktop")
served = os.path.join(work, "served")
record = os.path.join(work, "remote-input.jsonl")

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--device", "LNX",
     "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--device", "LNX", "--files-dir", served, "--record", record, "--size", "1280x720", "--fps", "15", "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
out = StandInOutput(app)


def x(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env)


def viewer_pid():
    """The viewer is the stand-in's child process."""
    try:
        with open("/proc/%d/task/%d/children" % (app.pid, app.pid)) as f:
            children = [int(p) for p in f.read().split()]
    except OSError:
        return None
    for pid in children:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip().startswith("QRDeskopViewer"):
                    return pid
        except OSError:
            pass
    return None


def sample(pid):
    """(resident KiB, threads, open descriptors) of a live process."""
    rss = threads = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads, len(os.listdir("/proc/%d/fd" % pid))


class Recorded:
    """The remote host's record of what it received, read on from where the
    last look stopped (the file grows all session long)."""

    def __init__(self, path):
        self._path = path
        self._offset = 0
        self.entries = []

    def refresh(self):
        try:
            with open(self._path) as f:
                f.seek(self._offset)
                chunk = f.read()
        except OSError:
            return
        whole = chunk[:chunk.rfind("\n") + 1]
        self._offset += len(whole.encode("utf-8"))
        for line in whole.splitlines():
            try:
                self.entries.append(json.loads(line))
            except ValueError:
                pass

    def find(self, pred):
        self.refresh()
        return next((r for r in self.entries if pred(r)), None)

    def forget(self):
        self.refresh()
        self.entries = []


def file_completed(name):
    return any(m.get("FileName") == name and m.get("status") == "COMPLETED" for m in out.viewer("FILETRANS"))


def any_viewer_message_holds(text):
    return any(text in json.dumps(m, ensure_ascii=False) for m in out.viewer())


def one_round(n, win, recorded):
    """One minute's activity; each step is checked, a failed one is counted."""
    recorded.forget()
    # Input: a move and a click on the picture, then keys.
    x("mousemove", "--window", win, str(100 + 7 * (n % 40)), str(100 + 5 * (n % 40)))
    x("click", "1")
    x("windowfocus", "--sync", win)
    x("type", "--delay", "30", "soak")
    check(wait_until(lambda: recorded.find(lambda r: r.get("channel") == "input"), 20) is not None,
          "round %d: input reached the remote" % n)

    chat_out = "soak-chat-out-%d" % n
    out.send(json.dumps({"msg": "SENDCHATMSG", "text": chat_out, "time": n, "forwardMsg": True}))
    check(wait_until(lambda: recorded.find(lambda r: r.get("channel") == "chat" and chat_out in r.get("text", "")),
                     20) is not None, "round %d: chat reached the remote" % n)
    chat_in = "soak-chat-in-%d" % n
    out.remote({"type": "action", "do": "chat", "text": chat_in})
    check(wait_until(lambda: any_viewer_message_holds(chat_in), 20) is not None,
          "round %d: the remote's chat reached the host application" % n)

    clip_out = "soak-clip-out-%d" % n
    out.send(json.dumps({"msg": "SECLTXT", "txt": clip_out}))
    check(wait_until(lambda: recorded.find(lambda r: r.get("channel") == "clipboard"
                                           and clip_out in r.get("text", "").replace("\x00", "")), 20) is not None,
          "round %d: clipboard text reached the remote" % n)
    clip_in = "soak-clip-in-%d" % n
    before = len(out.viewer("PREPARECLIPFILE"))
    out.remote({"type": "action", "do": "clipboard", "text": clip_in})
    out.remote({"type": "action", "do": "activate"})
    check(wait_until(lambda: len(out.viewer("PREPARECLIPFILE")) > before, 20) is not None,
          "round %d: the remote's clipboard reached the host application" % n)

    name = "soak-%d.bin" % n
    with open(os.path.join(served, name), "wb") as f:
        f.write(os.urandom(2 * 1024 * 1024 + n))
    out.remote({"type": "action", "do": "sendfile", "name": name})
    ok = wait_until(lambda: file_completed(name), 60) is not None
    landed = os.path.join(desktop, name)
    check(ok and os.path.getsize(landed) == 2 * 1024 * 1024 + n, "round %d: %s received whole" % (n, name))
    # The soak watches the viewer, not the disk: drop both copies.
    for path in (landed, os.path.join(served, name)):
        try:
            os.remove(path)
        except OSError:
            pass


def verdict(rows):
    """rows: (seconds, rss, threads, fds). Compares the end of the run with
    the end of its first minute."""
    steady = [r for r in rows if r[0] >= 60]
    if len(steady) < 4:
        print("verdict: too few samples after the first minute")
        return False
    base, tail = steady[0], steady[-3:]
    end_rss = statistics.median(r[1] for r in tail)
    growth = (end_rss - base[1]) / base[1]
    threads = [r[2] for r in steady]
    fds = [r[3] for r in steady]
    end_threads = statistics.median(r[2] for r in tail)
    end_fds = statistics.median(r[3] for r in tail)
    mem_ok = growth < MEMORY_GROWTH_LIMIT
    threads_ok = abs(end_threads - base[2]) <= FLAT_SLACK
    fds_ok = abs(end_fds - base[3]) <= FLAT_SLACK
    print("after the first minute (%d s): resident %d KiB; at the end (median of the last three): %d KiB, "
          "growth %+.2f %% (limit %.0f %%): %s"
          % (base[0], base[1], end_rss, 100 * growth, 100 * MEMORY_GROWTH_LIMIT, "ok" if mem_ok else "FAIL"))
    print("resident min/max after the first minute: %d / %d KiB" % (min(r[1] for r in steady), max(r[1] for r in steady)))
    print("threads: %d after the first minute, %d at the end, %d..%d in between: %s"
          % (base[2], end_threads, min(threads), max(threads), "flat" if threads_ok else "FAIL"))
    print("open files: %d after the first minute, %d at the end, %d..%d in between: %s"
          % (base[3], end_fds, min(fds), max(fds), "flat" if fds_ok else "FAIL"))
    return mem_ok and threads_ok and fds_ok


rows = []
held = False
try:
    check(wait_until(lambda: any(m.get("command") == "CONTOHOST" for m in out.viewer())) is not None,
          "the session connects (CONTOHOST)")
    pid = viewer_pid()
    win = wait_until(lambda: x("search", "--onlyvisible", "--name", "quorvel-test-host").stdout.split())
    check(pid is not None and bool(win), "the viewer's process and window")
    if pid is None or not win:
        raise SystemExit(1)
    win = win[0]
    recorded = Recorded(record)
    start = time.monotonic()
    end = start + MINUTES * 60
    next_round = start
    next_sample = start
    n = 0
    print("%8s %12s %8s %8s %8s" % ("seconds", "rss_kib", "threads", "fds", "round"), flush=True)
    while time.monotonic() < end:
        now = time.monotonic()
        if app.poll() is not None or viewer_pid() != pid:
            check(False, "the viewer is alive at %d s" % (now - start))
            break
        if now >= next_sample:
            rss, threads, fds = sample(pid)
            rows.append((int(now - start), rss, threads, fds))
            print("%8d %12d %8d %8d %8d" % (rows[-1] + (n,)), flush=True)
            next_sample += SAMPLE_S
        if now >= next_round:
            n += 1
            one_round(n, win, recorded)
            next_round += 60
        time.sleep(max(0.0, min(next_sample, next_round) - time.monotonic()))
    held = verdict(rows)
    end_with_disext(out, app, 60, "DISEXT after the soak")
finally:
    stop_stand_in(app, out)

print("soak: %s (%d round check(s) failed)" % ("PASS" if held and not failures else "FAIL", len(failures)))
if held and not failures:
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(0)
print("workspace kept in " + work)
sys.exit(1)
