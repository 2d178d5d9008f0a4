#!/usr/bin/env python3
"""Viewer start -> session -> close, N times in a row (run through
scripts/cycles.sh).

Each cycle: the host-application stand-in starts the remote host and the
viewer, the session connects (CONTOHOST), a little traffic goes (a chat line
and clipboard text), DISEXT closes it. Checked per cycle: the stand-in and
the viewer exit 0, no process of the cycle is left, and nothing is left
behind: no socket (bound names in /proc/net/unix and socket files), no
shared-memory object and no file in the temporary folders that was not there
before the cycle. With QORA_PRIVATE_TMP=1 (cycles.sh as root: a private /tmp
and /dev/shm) the whole of /tmp and /dev/shm is compared; otherwise only the
cycle's own folders, as other programs share the machine's.

Usage: cycles_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR N
"""
import json
import os
import shutil
import subprocess
import sys

from e2e_kit import StandInOutput, check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
CYCLES = int(sys.argv[4])
PRIVATE = os.environ.get("QORA_PRIVATE_TMP") == "1"
wait_until = make_wait_until(60.0, 0.1)

work, prog, env = workspace("qora-cycles-", LANG, USER_DATA, extra_dirs=("tmp",))
if not PRIVATE:
    env["TMPDIR"] = os.path.join(work, "tmp")
# Logs and language files are kept on purpose; everything else is compared.
KEPT = (os.path.join(prog, ""),)


def tree(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        if dirpath.startswith(KEPT) or (dirpath + "/").startswith(KEPT):
            dirnames[:] = []
            continue
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if not (path + "/").startswith(KEPT):
                found.add(path)
    return found


def bound_sockets():
    """Named unix sockets in this network namespace (the abstract ones too)."""
    names = set()
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) >= 8:
                names.add(fields[7])
    return names


def snapshot():
    files = tree("/tmp") | tree("/dev/shm") if PRIVATE else tree(work)
    sockets = bound_sockets() if PRIVATE else {s for s in bound_sockets() if s.startswith(work)}
    return files, sockets


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def one_cycle(n):
    app = subprocess.Popen(
        [os.path.join(BIN, "quorvel-host-app"), "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
         "--size", "640x360", "--fps", "10", "--"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
    out = StandInOutput(app)
    spawned = []
    try:
        connected = wait_until(lambda: any(m.get("command") == "CONTOHOST" for m in out.viewer())) is not None
        check(connected, "cycle %d: the session connects" % n)
        spawned = children(app.pid)
        if connected:
            out.send(json.dumps({"msg": "SENDCHATMSG", "text": "cycle %d" % n, "time": n, "forwardMsg": True}))
            out.send(json.dumps({"msg": "SECLTXT", "txt": "cycle %d" % n}))
            out.remote({"type": "action", "do": "chat", "text": "cycle %d back" % n})
            wait_until(lambda: any(m.get("command") == "RECEIVECHATMSG" for m in out.viewer()), 10)
        out.send("DISEXT")
        try:
            code = app.wait(60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "cycle %d: the stand-in exits 0 (got %s)" % (n, code))
        check(any("viewer exited with code 0" in l for l in out.lines()), "cycle %d: the viewer exits 0" % n)
        # The remote host ends on the stand-in's quit; give it its moment.
        wait_until(lambda: not any(alive(p) for p in spawned), 10)
        left = [p for p in spawned if alive(p)]
        check(not left, "cycle %d: no process of the cycle left (%s)" % (n, left))
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        if failures:
            print("\n".join(out.lines()[-40:]))


before_files, before_sockets = snapshot()
for n in range(1, CYCLES + 1):
    one_cycle(n)
    files, sockets = snapshot()
    new_files = sorted(files - before_files)
    new_sockets = sorted(sockets - before_sockets)
    check(not new_files, "cycle %d: no file, socket file or shared memory left behind %s" % (n, new_files[:10]))
    check(not new_sockets, "cycle %d: no bound socket left %s" % (n, new_sockets[:10]))
    if failures:
        break

print("scope: %s" % ("/tmp, /dev/shm and the namespace's sockets (private)" if PRIVATE
                     else "the cycle's own folders (shared /tmp and /dev/shm)"))
if failures:
    print("%d check(s) failed; workspace kept in %s" % (len(failures), work))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all %d cycles passed" % CYCLES)
