#!/usr/bin/env python3
"""File transfers that break, through the real viewer process.

The host-application stand-in starts the remote host (LNX, serving a folder)
and the viewer, under Xvfb in the private network namespace, with
QORA_TIME_SCALE so the watchdog's waits stay short. Four sessions:
  disk full -- the download folder is a 2 MB tmpfs (a private mount
               namespace); the remote pushes 3 MB (refused up front), then
               1.5 MB while a filler takes the rest of the disk: each ends in
               an error FILETRANS, never COMPLETED, no final file, the failed
               write named in the log; the session goes on (STRECLI still
               reaches the stand-in).
  killed, receiving -- the remote's chunks are held after a few; the remote
               host is killed (SIGKILL): FILETRANS ends in an error, never
               COMPLETED, the ".qrpf" partial stays in the download folder,
               the viewer lives on.
  again -- a new session takes the same file over the kept partial: whole,
               byte for byte, no partial left.
  killed, sending -- the remote pastes a 40 MB file of the operator's
               clipboard, is stopped (SIGSTOP) while it arrives and killed:
               the viewer's FILETRANS for it is never COMPLETED and ends in
               an error; the viewer lives on.
Each session then ends with DISEXT (exit code 0).

Usage: transfer_faults_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
Needs root (a private mount namespace for the tmpfs); else exit 77.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

if os.geteuid() != 0:
    print("needs root for a private mount namespace: skipped")
    sys.exit(77)
if os.environ.get("QORA_PRIVATE_MOUNTS") != "1":
    env = dict(os.environ, QORA_PRIVATE_MOUNTS="1")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv], env)

from e2e_kit import StandInOutput, check, end_with_disext, failures, log_text, make_wait_until, workspace  # noqa: E402

BIN, USER_DATA, LANG = sys.argv[1:4]
wait_until = make_wait_until(60.0, 0.1)
ENDED = ("FILEERROR", "ERROR", "CANCELLED", "FILEINUSE", "INUSE", "STOPPED")

work, prog, env = workspace("qora-tfaults-", LANG, USER_DATA, extra_dirs=("served", "local"))
served = os.path.join(work, "served")
local = os.path.join(work, "local")
env["QORA_TIME_SCALE"] = "0.2"
outputs = []


class Session:
    def __init__(self, name, extra=(), desktop=None):
        self.desktop = desktop or os.path.join(work, "desktop-" + name)
        os.makedirs(self.desktop, exist_ok=True)
        e = dict(env, QORA_DESKTOP_DIR=self.desktop)
        self.app = subprocess.Popen(
            [os.path.join(BIN, "quorvel-host-app"), "--device", "LNX",
             "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
             "--device", "LNX", "--files-dir", served, "--size", "640x360", *extra, "--"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=e, text=True, bufsize=1)
        self.out = StandInOutput(self.app)
        outputs.append((name, self.out))

    def filetrans(self, **match):
        return [m for m in self.out.viewer("FILETRANS") if all(m.get(k) == v for k, v in match.items())]

    def statuses(self, **match):
        return [m.get("status") for m in self.filetrans(**match)]

    def ended_in_error(self, **match):
        s = [x.upper() for x in self.statuses(**match)]
        return s and s[-1] in ENDED

    def remote_pid(self):
        for line in self.out.lines():
            if line.startswith("host-app> remote host pid "):
                return int(line.split()[-1])
        return None

    def viewer_alive(self):
        return self.app.poll() is None and not any("viewer exited" in l for l in self.out.lines())

    def end(self, what):
        if self.app.poll() is None:
            end_with_disext(self.out, self.app, 30, what + ": DISEXT ends the viewer")


def write(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def logs():
    return log_text(prog)


def partials(folder):
    return [n for n in os.listdir(folder) if n.endswith(".qrpf")]


# ---- disk full while receiving ----
s = Session("full")
try:
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", s.desktop], check=True)
    check(wait_until(lambda: s.out.viewer("CONTOHOST")) is not None, "disk full: the session connects")
    # Too big from the start, then a disk that fills up while the chunks arrive.
    write(os.path.join(served, "full.bin"), 3 << 20)
    write(os.path.join(served, "fills.bin"), 1536 << 10)
    for name, hold in (("full.bin", False), ("fills.bin", True)):
        if hold:
            s.out.remote({"type": "action", "do": "files", "hold": True, "pass": 3})
        s.out.remote({"type": "action", "do": "sendfile", "name": name})
        if hold:
            check(wait_until(lambda: partials(s.desktop)) is not None, name + ": the file is under way")
            try:
                with open(os.path.join(s.desktop, "filler"), "wb") as f:
                    while True:
                        f.write(b"\0" * 65536)
                        f.flush()
            except OSError:
                pass
            s.out.remote({"type": "action", "do": "files", "hold": False})
        check(wait_until(lambda: s.ended_in_error(FileName=name), 60) is not None,
              name + ": FILETRANS ends in an error (%s)" % s.statuses(FileName=name))
        check("COMPLETED" not in s.statuses(FileName=name), name + ": never COMPLETED")
        check(not os.path.exists(os.path.join(s.desktop, name)), name + ": no final file")
        print("     %s: %s, left %s" % (name, s.statuses(FileName=name), os.listdir(s.desktop)), flush=True)
    check(wait_until(lambda: "No space left on device" in logs(), 10) is not None,
          "fills.bin: the log names the failed write")
    s.out.remote({"type": "action", "do": "send", "text": "|STRECLI|" + "0123456789ABCDEF" * 2 + "|"})
    check(wait_until(lambda: s.out.viewer("STOCLIP"), 20) is not None, "disk full: the session goes on")
finally:
    s.end("disk full")
    subprocess.run(["umount", s.desktop])

# ---- the remote host killed while the viewer receives ----
s = Session("recv")
try:
    check(wait_until(lambda: s.out.viewer("CONTOHOST")) is not None, "killed receiving: the session connects")
    big = os.urandom(10 << 20)
    with open(os.path.join(served, "big.bin"), "wb") as f:
        f.write(big)
    s.out.remote({"type": "action", "do": "files", "hold": True, "pass": 5})
    s.out.remote({"type": "action", "do": "sendfile", "name": "big.bin"})
    check(wait_until(lambda: partials(s.desktop) and [m for m in s.filetrans(FileName="big.bin")
                                                       if int(m.get("progress", 0)) > 0]) is not None,
          "killed receiving: the file is under way")
    pid = s.remote_pid()
    os.kill(pid, signal.SIGKILL)
    check(wait_until(lambda: s.ended_in_error(FileName="big.bin"), 60) is not None,
          "killed receiving: FILETRANS ends in an error (%s)" % s.statuses(FileName="big.bin"))
    check("COMPLETED" not in s.statuses(FileName="big.bin"), "killed receiving: never COMPLETED")
    check(not os.path.exists(os.path.join(s.desktop, "big.bin")), "killed receiving: no final file")
    check(len(partials(s.desktop)) == 1, "killed receiving: the .qrpf partial is kept (%s)" % os.listdir(s.desktop))
    check(s.viewer_alive(), "killed receiving: the viewer lives on")
finally:
    s.end("killed receiving")

# ---- a new session takes the same file over its kept partial ----
s = Session("resume", desktop=s.desktop)
try:
    check(wait_until(lambda: s.out.viewer("CONTOHOST")) is not None, "again: the session connects")
    s.out.remote({"type": "action", "do": "sendfile", "name": "big.bin"})
    check(wait_until(lambda: "COMPLETED" in s.statuses(FileName="big.bin"), 90) is not None,
          "again: COMPLETED (%s)" % s.statuses(FileName="big.bin")[-3:])
    with open(os.path.join(s.desktop, "big.bin"), "rb") as f:
        check(f.read() == big, "again: the file is whole, byte for byte")
    check(not partials(s.desktop), "again: no partial left")
finally:
    s.end("again")

# ---- the remote host killed while the viewer sends ----
s = Session("send", ("--fullversion", "40504005"))
try:
    check(wait_until(lambda: s.out.viewer("CONTOHOST")) is not None, "killed sending: the session connects")
    offered = os.path.join(local, "up.bin")
    write(offered, 40 << 20)
    description = {"numfiles": "1", "file0": {"filename": offered, "relativepath": "", "folder": "",
                                              "fSize": str(40 << 20), "lastWrite": "0", "type": "F"}}
    s.out.send(json.dumps({"command": "SECLFIL", "values": json.dumps(description)}))
    check(wait_until(lambda: [e for e in s.out.remote_events("clipboard") if e.get("kind") == "9"]) is not None,
          "killed sending: the remote has the description")
    pid = s.remote_pid()
    s.out.remote({"type": "action", "do": "paste", "entry": 0})
    check(wait_until(lambda: [e for e in s.out.remote_events("action") if e.get("do") == "paste"], 20) is not None,
          "killed sending: the remote asked for the file")
    time.sleep(0.3)
    os.kill(pid, signal.SIGSTOP)
    time.sleep(1.0)
    os.kill(pid, signal.SIGKILL)
    ids = {m.get("idfile") for m in s.out.viewer("FILETRANS")}
    print("     sending: %s" % [(m.get("status"), m.get("progress")) for m in s.out.viewer("FILETRANS")], flush=True)
    check(wait_until(lambda: s.ended_in_error(), 60) is not None,
          "killed sending: FILETRANS ends in an error (%s)" % s.statuses())
    check("COMPLETED" not in s.statuses(), "killed sending: never COMPLETED")
    check(s.viewer_alive(), "killed sending: the viewer lives on")
    for i in ids:
        for suffix in ("F", "C"):
            try:
                os.unlink("/dev/shm/%s%s" % (i, suffix))  # the killed remote's memory
            except OSError:
                pass
finally:
    s.end("killed sending")

if failures:
    for name, out in outputs:
        print("---- " + name)
        print("\n".join(l[:300] for l in out.lines()[-60:]))
    print("%d check(s) failed (kept %s)" % (len(failures), work))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
