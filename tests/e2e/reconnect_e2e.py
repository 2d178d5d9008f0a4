#!/usr/bin/env python3
"""History, Caps Lock, close reasons and reconnection in whole sessions.

The host-application stand-in runs the remote host and the viewer under
Xvfb, in the private network namespace, with QORA_TIME_SCALE so the
watchdog's waits stay short. In one session:
  history  -- DBLOCK mid-session; then one History row with the CONTOHOST
              values, a 320x180 thumbnail and a duration above 0; the
              computer name is not in the file's raw bytes.
  capslock -- the remote reports Caps Lock on: the local lock goes on once
              and no Caps Lock key reaches the remote.
  CCloseTR, CCloseDS with away_ms -- "Answer", a new offer, a second
              CONTOHOST, no second CRECHAT, the markers on screen again.
  lo down  -- loopback down for 10 s: the session comes back by itself.
  kill     -- the remote host killed by its PID: the viewer reports the
              connection lost and asks for a new call ("Answer").
In a second session: CCloseCI ends without any "Answer".

Usage: reconnect_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
Needs root inside the private namespace (QORA_IN_NETNS=1); else exit 77.
"""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from e2e_kit import check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
if os.environ.get("QORA_IN_NETNS") != "1" or os.geteuid() != 0:
    print("needs root in a private network namespace: skipped")
    sys.exit(77)

LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.2)
SCALE = "0.2"
REMOTE_W, REMOTE_H = 1280, 720
COMPUTER = "quorvel-test-host"


work, prog, env = workspace("qora-reconnect-", LANG, USER_DATA, extra_dirs=("db",))
dbdir = os.path.join(work, "db")
env.update({
    "QORA_TIME_SCALE": SCALE,
})


class Session:
    def __init__(self, name):
        self.record = os.path.join(work, name + "-input.jsonl")
        self.app = subprocess.Popen(
            [os.path.join(BIN, "quorvel-host-app"), "--dbuserpath", dbdir,
             "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
             "--record", self.record, "--size", "%dx%d" % (REMOTE_W, REMOTE_H), "--"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True,
            bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        for line in self.app.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def commands(self):
        out = []
        for l in self.snapshot():
            if l.startswith("viewer> "):
                try:
                    out.append(json.loads(l[len("viewer> "):]).get("command"))
                except ValueError:
                    pass
        return out

    def count(self, cmd):
        return self.commands().count(cmd)

    def send(self, line):
        self.app.stdin.write(line + "\n")
        self.app.stdin.flush()

    def remote(self, obj):
        self.send("REMOTE " + json.dumps(obj))

    def recorded(self):
        try:
            with open(self.record) as f:
                return [json.loads(l) for l in f if l.strip()]
        except (OSError, ValueError):
            return []

    def remote_pid(self):
        for l in self.snapshot():
            if l.startswith("host-app> remote host pid "):
                return int(l.split()[-1])
        return None

    def end(self):
        if self.app.poll() is None:
            self.send("DISEXT")
            try:
                self.app.wait(30)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()


def markers_on_screen():
    shot = os.path.join(work, "shot.png")
    if subprocess.run(["import", "-window", "root", shot], env=env).returncode != 0:
        return False
    ppm = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], capture_output=True).stdout
    parts = ppm.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    pixels = parts[3]
    found = 0
    for rgb in ((255, 0, 0), (0, 255, 0), (0, 0, 255)):
        n = 0
        for yy in range(0, height, 4):
            row = yy * width * 3
            for xx in range(0, width, 4):
                i = row + xx * 3
                if all(abs(pixels[i + k] - rgb[k]) <= 40 for k in range(3)):
                    n += 1
        found += n > 20
    return found == 3


_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XkbGetState.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
_display = None


def caps_on():
    """The X server's locked Caps Lock (XkbStateRec.locked_mods & LockMask)."""
    global _display
    if _display is None:
        _display = _x11.XOpenDisplay(os.environ.get("DISPLAY", "").encode())
    if not _display:
        return False
    state = (ctypes.c_ubyte * 32)()
    if _x11.XkbGetState(_display, 0x100, state) != 0:
        return False
    return bool(state[9] & 0x02)


def viewer_log(part):
    """How many times the viewer's logs hold the text."""
    logs = os.path.join(prog, "Logs")
    n = 0
    for name in os.listdir(logs):
        try:
            with open(os.path.join(logs, name), errors="replace") as f:
                n += f.read().count(part)
        except OSError:
            pass
    return n


def lost_reports():
    return viewer_log("[SetStatus] : Freezed") + viewer_log("[SetStatus] : ConnectionFailed") + \
        viewer_log("[SetStatus] : Disconnected\n")


def reconnects(s, what, action):
    answers, contohost = s.count("Answer"), s.count("CONTOHOST")
    action()
    check(wait_until(lambda: s.count("Answer") > answers) is not None, what + ": \"Answer\" sent")
    check(wait_until(lambda: s.count("CONTOHOST") > contohost, 90) is not None,
          what + ": reconnected (CONTOHOST again)")
    check(s.count("CRECHAT") == 1, what + ": no second CRECHAT")
    check(wait_until(markers_on_screen, 30, 1.0) is not None, what + ": the markers are on screen again")


def dump_rows(s):
    s.send("DBDUMP")
    end = wait_until(lambda: any(l.startswith("host-app> DBDUMP end") for l in s.snapshot()[-50:]), 15)
    rows = []
    for l in s.snapshot():
        if l.startswith("host-app> DBDUMP {"):
            rows.append(json.loads(l[len("host-app> DBDUMP "):]))
    with s.lock:
        s.lines = [l for l in s.lines if not l.startswith("host-app> DBDUMP")]
    return rows if end else None


s = Session("main")
try:
    check(wait_until(lambda: s.count("CONTOHOST") >= 1) is not None, "CONTOHOST once connected")
    check(wait_until(markers_on_screen, 30, 1.0) is not None, "the markers are on screen")
    check(wait_until(lambda: s.count("CONSTAT") == 1, 30) is not None,
          "the statistics report gave one CONSTAT")

    # ---- history ----
    s.send("DBLOCK 3000")
    check(wait_until(lambda: any("DBLOCK released" in l for l in s.snapshot()), 20) is not None,
          "the host application held and released the history's write lock")

    def good_row():
        rows = dump_rows(s)
        if not rows or len(rows) != 1:
            return None
        r = rows[0]
        if r.get("screenshot_width") == 320 and r.get("screenshot_height") == 180 and \
                int(r.get("Last_connection_duration") or 0) > 0:
            return r
        return None
    row = wait_until(good_row, 60, 2.0)
    check(row is not None, "one History row with a 320x180 thumbnail and a duration above 0")
    if row:
        check(row.get("Host_computername") == COMPUTER and row.get("Host_screenw") == str(REMOTE_W),
              "the row holds the CONTOHOST values")
    with open(os.path.join(dbdir, "quorvel_remote_db.s3db"), "rb") as f:
        raw = f.read()
    check(len(raw) > 0 and COMPUTER.encode() not in raw and not raw.startswith(b"SQLite format 3"),
          "the file is encrypted (no computer name in its bytes)")

    # ---- Caps Lock ----
    win = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", COMPUTER],
                                            capture_output=True, text=True, env=env).stdout.split())
    if win:
        subprocess.run(["xdotool", "windowfocus", "--sync", win[0]], env=env)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "shift"], env=env)  # settle focus
    keys_before = sum(1 for r in s.recorded() if r.get("text", "").startswith("|Key"))
    check(not caps_on(), "local Caps Lock off at first")
    s.remote({"type": "action", "do": "send", "text": "|Mouse|Position|10|10|CUSTOM|GUI|0|1|"})
    check(wait_until(caps_on, 15) is not None, "the remote's Caps Lock turned the local one on")
    time.sleep(1.5)
    check(caps_on(), "and it stays on (set once)")
    keys_after = [r.get("text", "") for r in s.recorded() if r.get("text", "").startswith("|Key")]
    check(len(keys_after) == keys_before, "no key reached the remote (%s)" % keys_after[keys_before:])
    if caps_on():
        subprocess.run(["xdotool", "key", "Caps_Lock"], env=env)

    # ---- close reasons with the remote away ----
    for reason in ("CCloseTR", "CCloseDS"):
        reconnects(s, reason, lambda: s.remote({"type": "action", "do": "close", "reason": reason,
                                                "away_ms": 2000}))

    # ---- loopback down for 10 s ----
    def link_down():
        subprocess.run(["ip", "link", "set", "lo", "down"], check=True)
        time.sleep(10)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    reconnects(s, "lo down 10 s", link_down)

    # ---- the remote host killed ----
    pid = s.remote_pid()
    check(pid is not None, "the remote host's pid is known")
    if pid:
        answers, lost = s.count("Answer"), lost_reports()
        os.kill(pid, signal.SIGKILL)
        check(wait_until(lambda: lost_reports() > lost, 30) is not None, "the viewer reports the connection lost")
        check(wait_until(lambda: s.count("Answer") > answers, 30) is not None,
              "the reconnection rules take over (\"Answer\")")
finally:
    s.end()

# ---- a plain close ends the session: no "Answer" ----
s2 = Session("close")
try:
    check(wait_until(lambda: s2.count("CONTOHOST") >= 1) is not None, "second session connected")
    s2.remote({"type": "action", "do": "close", "reason": "CCloseCI"})
    check(wait_until(lambda: viewer_log("DisconnectedByHost")) is not None, "CCloseCI: disconnected by the host")
    time.sleep(8)  # several scaled attempt periods
    check(s2.count("Answer") == 0, "CCloseCI: no \"Answer\"")
finally:
    s2.end()
    if failures:
        for sess in (s, s2):
            print("---- host-app output ----")
            for l in sess.snapshot()[-200:]:
                print(l[:300])
        logs = os.path.join(prog, "Logs")
        for name in sorted(os.listdir(logs)):
            print("---- " + name)
            with open(os.path.join(logs, name), errors="replace") as f:
                print(f.read()[-4000:])
    shutil.rmtree(work, ignore_errors=True)

print("%d checks failed" % len(failures))
sys.exit(1 if failures else 0)
