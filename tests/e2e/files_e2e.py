#!/usr/bin/env python3
"""File transfer through the real viewer process.

The host-application stand-in starts the remote host serving a folder
(--files-dir) and the viewer, under Xvfb in the private network namespace.
In one session:
  push   -- the remote pushes a.txt ({"do":"sendfile"}): the file lands in
            QORA_DESKTOP_DIR byte for byte, and the stand-in sees FILETRANS
            WAITING -> TRANSFERING -> VERIFING -> COMPLETED for it, progress
            within 0..100, never going back, no message repeated.
  clash  -- the same name again lands as "a (1).txt"; the first copy stays.
  empty  -- an empty file ends COMPLETED at 100.
  STRECLI -- the remote's "|STRECLI|id|" reaches the host application as STOCLIP.
Then DISEXT ends the viewer with exit code 0.

Usage: files_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
"""
import os
import shutil
import subprocess
import sys

from e2e_kit import StandInOutput, check, end_with_disext, failures, make_wait_until, stop_stand_in, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.1)


work, prog, env = workspace("qora-files-", LANG, USER_DATA, extra_dirs=("served",))
desktop = os.path.join(work, "desktop")
served = os.path.join(work, "served")

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--device", "LNX",
     "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--device", "LNX", "--files-dir", served, "--size", "640x360", "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)

out = StandInOutput(app)
viewer_messages = out.viewer


def has_command(cmd):
    return any(m.get("command") == cmd for m in viewer_messages())


def filetrans(name=None):
    return [m for m in viewer_messages()
            if m.get("command") == "FILETRANS" and (name is None or m.get("FileName") == name)]


remote = out.remote


def ended(name, status="COMPLETED"):
    return any(m.get("status") == status for m in filetrans(name))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def check_sequence(name):
    """The FILETRANS messages of one file, as the host application sees them."""
    msgs = filetrans(name)
    statuses = [m.get("status") for m in msgs]
    print("     %s: %s" % (name, " ".join("%s/%s" % (m.get("status"), m.get("progress")) for m in msgs)), flush=True)
    check(len(statuses) >= 4 and statuses[0] == "WAITING" and statuses[1] == "TRANSFERING"
          and statuses[-2] == "VERIFING" and statuses[-1] == "COMPLETED",
          name + ": WAITING, TRANSFERING, VERIFING, COMPLETED")
    progress = [int(m.get("progress", -1)) for m in msgs]
    check(all(0 <= p <= 100 for p in progress), name + ": progress within 0..100")
    check(progress[0] == 0 and progress[-1] == 100 and progress == sorted(progress),
          name + ": progress from 0 up to 100")
    pairs = list(zip(statuses, progress))
    check(all(a != b for a, b in zip(pairs, pairs[1:])), name + ": no message repeated")
    check(all(m.get("operation") == "RECEIVE" and m.get("control") == "123456789" for m in msgs),
          name + ": RECEIVE from the remote's id")
    check(len({m.get("idfile") for m in msgs}) == 1, name + ": one file id")


try:
    check(wait_until(lambda: has_command("CONTOHOST")) is not None, "the session connects (CONTOHOST)")

    content = os.urandom(300001)
    with open(os.path.join(served, "a.txt"), "wb") as f:
        f.write(content)
    remote({"type": "action", "do": "sendfile", "name": "a.txt"})
    check(wait_until(lambda: ended("a.txt")) is not None, "a.txt: COMPLETED reported")
    check(read(os.path.join(desktop, "a.txt")) == content, "a.txt: on the desktop, byte for byte")
    check_sequence("a.txt")
    size = [m.get("filesize") for m in filetrans("a.txt")]
    check(all(int(s) == len(content) for s in size), "a.txt: filesize " + str(len(content)))

    second = b"the second a.txt"
    with open(os.path.join(served, "a.txt"), "wb") as f:
        f.write(second)
    remote({"type": "action", "do": "sendfile", "name": "a.txt"})
    check(wait_until(lambda: ended("a (1).txt")) is not None, "a (1).txt: COMPLETED reported")
    check(read(os.path.join(desktop, "a (1).txt")) == second, "the clash lands as a (1).txt")
    check(read(os.path.join(desktop, "a.txt")) == content, "the first a.txt stays")

    open(os.path.join(served, "empty.txt"), "wb").close()
    remote({"type": "action", "do": "sendfile", "name": "empty.txt"})
    check(wait_until(lambda: ended("empty.txt")) is not None, "empty.txt: COMPLETED reported")
    check(read(os.path.join(desktop, "empty.txt")) == b"", "empty.txt: on the desktop, empty")
    check(all(0 <= int(m.get("progress")) <= 100 for m in filetrans("empty.txt"))
          and int(filetrans("empty.txt")[-1].get("progress")) == 100, "empty.txt: ends at 100")
    check(not any(n.endswith(".qrpf") for n in os.listdir(desktop)), "no partial file left on the desktop")

    remote({"type": "action", "do": "send", "text": "|STRECLI|" + "0123456789ABCDEF" * 2 + "|"})
    check(wait_until(lambda: has_command("STOCLIP")) is not None, "STRECLI from the remote: STOCLIP to the host")

    end_with_disext(out, app, 30)
finally:
    stop_stand_in(app, out, 80)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
