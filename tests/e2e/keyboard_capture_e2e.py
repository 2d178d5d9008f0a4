#!/usr/bin/env python3
"""System keys under a window manager's passive grabs.

A stand-in window manager grabs Alt+Tab, Super_L, Ctrl+Escape and Alt+F4 on
the root window; a real session runs (host-application stand-in, remote host
recording what it receives, viewer) and XTest types the combinations.

Modes:
  new          "PC" 4.8.5.1, window focused: the keys reach the remote as
               KeySYS (Escape as a standard key) and the manager gets none;
               another window focused: the manager gets all, the remote none;
               main loop stalled on purpose, then the viewer killed: Alt+Tab
               reaches the manager both times.
  legacy       "PC" 4.0.7.9: "|Key|Down|164||US|", then key 9.
  capture-off  QORA_KEYBOARD_GRAB=0: the manager gets every combination.
  view-only    the remote grants view-only rights: the same.

Usage: keyboard_capture_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR MODE
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from e2e_kit import check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG, MODE = sys.argv[1:5]
LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.1)
COMBOS = ["alt+Tab", "super", "ctrl+Escape", "alt+F4"]
XDO = {"alt+Tab": "alt+Tab", "super": "super", "ctrl+Escape": "ctrl+Escape", "alt+F4": "alt+F4"}


work, prog, env = workspace("qora-keys-", LANG, USER_DATA)
record = os.path.join(work, "input.jsonl")
groups = os.path.join(work, "groups.json")
with open(groups, "w") as f:
    json.dump([{"id_group": "7", "name_group": "Team e2e"}], f)
env.update({
    "QORA_TEST_STALL_MS": "8000",
})
if MODE == "capture-off":
    env["QORA_KEYBOARD_GRAB"] = "0"


class Lines:
    def __init__(self, proc):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(proc,), daemon=True).start()

    def _read(self, proc):
        for line in proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)


wm = subprocess.Popen([os.path.join(BIN, "wm_grab_standin")], stdout=subprocess.PIPE, text=True, env=env)
wm_lines = Lines(wm)
version = "4.0.7.9" if MODE == "legacy" else "4.8.5.1"
app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--record", record, "--size", "640x360", "--version", version,
     "--view-only", "1" if MODE == "view-only" else "0", "--", "--groups", groups],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
app_lines = Lines(app)


def x(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env)


def recorded_texts():
    try:
        with open(record) as f:
            return [json.loads(l).get("text", "") for l in f if l.strip()]
    except (OSError, ValueError):
        return []


def wm_got():
    return [l[4:] for l in wm_lines.snapshot() if l.startswith("got ")]


def logs():
    out = ""
    folder = os.path.join(prog, "Logs")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), errors="replace") as f:
            out += f.read()
    return out


def viewer_pid():
    for name in os.listdir(os.path.join(work, "runtime")):
        if name.startswith("desktopviewerpipe"):
            return int(name[len("desktopviewerpipe"):])
    return None


def type_all():
    for c in COMBOS:
        x("key", "--clearmodifiers", XDO[c])
        time.sleep(0.3)


def key_codes(texts, down=True):
    """Virtual keys of the key events among texts, in order."""
    out = []
    for t in texts:
        p = t.split("|")
        if len(p) > 3 and p[1].startswith("Key") and (p[2] == ("Down" if down else "Up") or
                                                      p[1] == ("KeyDownSTD" if down else "KeyUpSTD")):
            try:
                out.append(int(p[3] if p[1] in ("KeySYS", "Key", "KeySTD", "KeySPE", "KeyLNG") else p[2]))
            except ValueError:
                pass
    return out


try:
    ready = wait_until(lambda: next((l for l in wm_lines.snapshot() if l.startswith("ready ")), None), 10)
    check(ready is not None, "the window manager stand-in holds its grabs")
    wm_window = ready.split()[1] if ready else None
    win = wait_until(lambda: x("search", "--onlyvisible", "--name", "quorvel-test-host").stdout.split())
    check(bool(win), "session window titled after the remote computer")
    if MODE == "new":
        # Not in the address book: the viewer asks for the groups and the
        # stand-in answers GRPADB from --groups.
        app.stdin.write(json.dumps({"command": "CONTOHOST", "computer_name": "quorvel-test-host",
                                    "isOnBook": "0"}) + "\n")
        app.stdin.flush()
        check(wait_until(lambda: "AddToADDBList] 7 Team e2e" in logs(), 20) is not None,
              "the group list came from the stand-in")
    x("windowfocus", "--sync", win[0])
    grabbing = MODE in ("new", "legacy")
    if grabbing:
        check(wait_until(lambda: "keyboard grabbed" in logs(), 20) is not None, "the viewer grabbed the keyboard")
    else:
        time.sleep(2.0)
        # The rights come just after the connection: a grab taken before
        # them must be given back at once.
        check(logs().count("keyboard grabbed") == logs().count("keyboard released"),
              "no grab held (%s)" % MODE)

    type_all()
    time.sleep(1.0)
    texts = recorded_texts()
    if MODE == "new":
        wait_until(lambda: any("|115|" in t for t in recorded_texts()), 15)
        texts = recorded_texts()
        for want in ["|KeySYS|Down|164|00000409", "|KeySYS|Down|9|00000409", "|KeySYS|Up|9|00000409",
                     "|KeySYS|Up|164|00000409", "|KeySYS|Down|91|00000409", "|KeySYS|Up|91|00000409",
                     "|KeySYS|Down|162|00000409", "|KeySYS|Up|162|00000409", "|KeySYS|Down|115|00000409",
                     "|KeySYS|Up|115|00000409"]:
            check(want in texts, "remote got " + want)
        check(any("|Down|27|" in t and not t.startswith("|KeySYS|") for t in texts),
              "Escape reached the remote as a standard key")
        check(wm_got() == [], "the manager got nothing (got %r)" % wm_got())
        check(app.poll() is None and viewer_pid() is not None, "the viewer is still running after Alt+F4")

        # Another window in front: every combination is the manager's.
        before = len(recorded_texts())
        x("windowfocus", "--sync", wm_window)
        check(wait_until(lambda: "keyboard released" in logs(), 10) is not None, "grab released on focus loss")
        type_all()
        wait_until(lambda: len(wm_got()) >= 4, 10)
        check(sorted(wm_got()) == sorted(COMBOS), "the manager got every combination (%r)" % wm_got())
        check(not any(k in (9, 91, 27, 115) for k in key_codes(recorded_texts()[before:])),
              "the remote got none of Tab, Super, Escape, F4")

        # The main loop stalls: the guard gives the keyboard back.
        n = logs().count("keyboard grabbed")
        x("windowfocus", "--sync", win[0])
        check(wait_until(lambda: logs().count("keyboard grabbed") > n, 10) is not None, "grabbed again")
        app.stdin.write(json.dumps({"command": "TESTSTALL"}) + "\n")
        app.stdin.flush()
        check(wait_until(lambda: "main loop stalled" in logs(), 10) is not None, "the guard saw the stall")
        got = len(wm_got())
        x("key", "--clearmodifiers", "alt+Tab")
        check(wait_until(lambda: len(wm_got()) > got, 5) is not None, "Alt+Tab reached the manager during the stall")

        # Killed while holding the grab: X drops it.
        time.sleep(8.0)
        n = logs().count("keyboard grabbed")
        x("windowfocus", "--sync", win[0])
        wait_until(lambda: logs().count("keyboard grabbed") > n, 10)
        os.kill(viewer_pid(), signal.SIGKILL)
        time.sleep(0.5)
        got = len(wm_got())
        x("key", "--clearmodifiers", "alt+Tab")
        check(wait_until(lambda: len(wm_got()) > got, 5) is not None, "Alt+Tab reached the manager after SIGKILL")
    elif MODE == "legacy":
        wait_until(lambda: any("|Key|Down|9|" in t for t in recorded_texts()), 15)
        texts = recorded_texts()
        check("|Key|Down|164||US|" in texts, "remote got |Key|Down|164||US|")
        i = texts.index("|Key|Down|164||US|") if "|Key|Down|164||US|" in texts else -1
        check(i >= 0 and any(t.startswith("|Key|Down|9|") for t in texts[i:]), "then key 9")
        check(wm_got() == [], "the manager got nothing (got %r)" % wm_got())
    else:
        wait_until(lambda: len(wm_got()) >= 4, 10)
        check(sorted(wm_got()) == sorted(COMBOS), "the manager got every combination (%r)" % wm_got())
        check(not any(k in (9, 91, 27, 115) for k in key_codes(recorded_texts())),
              "the remote got none of Tab, Super, Escape, F4 (%r)" % recorded_texts()[-10:])
finally:
    for p in (app, wm):
        if p.poll() is None:
            p.kill()
            p.wait()
    if failures:
        print("---- remote got ----")
        for t in recorded_texts()[-40:]:
            print(t[:200])
        print("---- host-app output ----")
        for l in app_lines.snapshot()[-60:]:
            print(l[:300])
        print(logs()[-4000:])
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
