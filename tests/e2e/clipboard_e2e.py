#!/usr/bin/env python3
"""Clipboard text both ways with remotes of five versions.

For each version a real session runs (host-application stand-in, remote host
with --fullversion V, viewer) under Xvfb; focus is moved with xdotool between
the viewer's window and another window (xmessage), the X clipboard is read and
owned with xclip. Checked per version:
  operator -> remote  SECLTXT "é😀" CR LF: the exact bytes the remote host
                      received ("4" UTF-8 for 40301001, UTF-16LE otherwise; "C"
                      fragments for 40504005); 200 KB: refused up to 40504004,
                      fragments joining to the exact UTF-16LE text above.
                      Window activated: the X clipboard's text as a "4" in
                      UTF-8 (40301000), "RECBR" (newer). Window left:
                      "GetClip" (up to 40301001), nothing asked (newer).
  remote -> operator  two clipboards in the background: up to 40301001 each
                      goes to the X clipboard at once (with the viewer's
                      marker entry); newer: nothing until the remote's RECBR,
                      then PREPARECLIPFILE with the second only. In the
                      foreground: PREPARECLIPFILE at once. GetClip's answer
                      reaches the X clipboard. 40504005: 200 KB as "C".

Usage: clipboard_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import threading
import time

from e2e_kit import check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
LIMIT = 30.0
wait_until = make_wait_until(LIMIT, 0.1)
VERSIONS = [int(v) for v in os.environ.get("QORA_CLIP_VERSIONS", "40301000 40301001 40301002 40504004 40504005").split()]
TEXT = "\u00e9\U0001F600\r\n"
BIG = TEXT * (200 * 1024 // len(TEXT.encode("utf-8")))
MARKER = "QuorvelRemote_DataObject"


def utf16(text):
    return text.encode("utf-16-le")


work, prog, env = workspace("qora-clip-", LANG, USER_DATA)
started = []  # every process we start, ended by its PID


def start(args, **kw):
    p = subprocess.Popen(args, env=env, **kw)
    started.append(p)
    return p


def x(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env)


def x_clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"], capture_output=True,
                         env=env, timeout=10)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


def x_targets():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], capture_output=True,
                         text=True, env=env, timeout=10)
    return out.stdout.split() if out.returncode == 0 else []


owner = [None]


def own_x_clipboard(text):
    """The operator copies text: an xclip in the foreground owns the clipboard."""
    if owner[0] and owner[0].poll() is None:
        owner[0].kill()
        owner[0].wait()
    p = start(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text.encode("utf-8"))
    p.stdin.close()
    owner[0] = p
    wait_until(lambda: x_clipboard() == text, 5)


class Session:
    def __init__(self, version):
        self.version = version
        self.app = start(
            [os.path.join(BIN, "quorvel-host-app"), "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
             "--size", "320x180", "--fps", "5", "--fullversion", str(version), "--"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.app.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def viewer_messages(self, command):
        out = []
        for l in self.snapshot():
            if l.startswith("viewer> {"):
                try:
                    j = json.loads(l[len("viewer> "):])
                except ValueError:
                    continue
                if j.get("command") == command:
                    out.append(j)
        return out

    def events(self, what):
        out = []
        for l in self.snapshot():
            if l.startswith("remote> {"):
                try:
                    j = json.loads(l[len("remote> "):])
                except ValueError:
                    continue
                if j.get("type") == "event" and j.get("what") == what:
                    out.append(j)
        return out

    def clip_events(self):
        return [(e["kind"], base64.b64decode(e["bytes"])) for e in self.events("clipboard")]

    def send(self, obj):
        self.app.stdin.write(json.dumps(obj, ensure_ascii=False) + "\n")
        self.app.stdin.flush()

    def remote(self, obj):
        obj = dict(obj)
        obj["to"] = "remote"
        obj["type"] = "action"
        self.send(obj)

    def end(self):
        if self.app.poll() is None:
            self.app.stdin.write("DISEXT\n")
            self.app.stdin.flush()
            try:
                self.app.wait(20)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()


def logs():
    out = ""
    folder = os.path.join(prog, "Logs")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), errors="replace") as f:
            out += f.read()
    return out


def focus_viewer(win):
    """Gives the viewer's window the focus and waits until the viewer saw it."""
    for attempt in range(3):
        n = logs().count("WndProc] application activated")
        x("windowfocus", "--sync", win)
        if wait_until(lambda: logs().count("WndProc] application activated") > n, 5):
            return True
        print("focus %r, the viewer saw no activation" % x("getwindowfocus").stdout, flush=True)
        x("windowfocus", "--sync", other)
        time.sleep(0.5)
    return False


def joined_fragments(events):
    """The UTF-16LE text of the "C" fragments from the last one flagged "E" back."""
    body = b""
    for kind, raw in events:
        if kind != "C":
            continue
        body += raw[2:]
        if raw[:2] == b"E\x00":
            return body
    return None


def run(version):
    v = str(version)
    s = Session(version)
    try:
        check(wait_until(lambda: s.viewer_messages("CONTOHOST")) is not None, v + ": connected")
        win = wait_until(lambda: x("search", "--onlyvisible", "--name", "quorvel-test-host").stdout.split())
        check(bool(win), v + ": session window")
        if not win:
            return
        win = win[0]
        old = version <= 40301001
        if version == 40301001:
            # Such a remote is advised to update, once, in a question of its own.
            ask = wait_until(lambda: x("search", "--onlyvisible", "--name", "Remote client update").stdout.split(), 10)
            check(bool(ask), v + ": the update question")
            if ask:
                x("windowfocus", "--sync", ask[0])
                x("key", "Escape")
                wait_until(lambda: not x("search", "--onlyvisible", "--name", "Remote client update").stdout.split(),
                           10)

        # In the background: two clipboards from the remote.
        x("windowfocus", "--sync", other)
        time.sleep(1.0)
        s.remote({"do": "clipboard", "text": "first " + TEXT})
        s.remote({"do": "clipboard", "text": "second " + TEXT})
        if old:
            check(wait_until(lambda: x_clipboard() == "second " + TEXT, 10) is not None,
                  v + ": the remote's text is on the X clipboard at once (%r)" % x_clipboard())
            check(MARKER in x_targets(), v + ": with the viewer's marker entry")
            check(not s.viewer_messages("PREPARECLIPFILE"), v + ": nothing handed to the host application")
        else:
            wait_until(lambda: len([a for a in s.events("action") if a.get("do") == "clipboard"]) >= 2, 10)
            time.sleep(1.0)
            check(not s.viewer_messages("PREPARECLIPFILE"), v + ": in the background the clipboard waits")
            s.remote({"do": "activate"})
            got = wait_until(lambda: s.viewer_messages("PREPARECLIPFILE"), 10)
            time.sleep(0.5)
            got = s.viewer_messages("PREPARECLIPFILE")
            check(len(got) == 1 and got[0].get("txt") == "second " + TEXT and
                  got[0].get("clipboardtype") == "CLIPTXT" and got[0].get("peer") == "123456789",
                  v + ": RECBR hands on the second clipboard only (%r)" % got)

        # Operator -> remote: SECLTXT.
        s.send({"command": "SECLTXT", "txt": TEXT})
        want = TEXT.encode("utf-8") if version == 40301001 else utf16(TEXT)
        if version > 40504004:
            check(wait_until(lambda: joined_fragments(s.clip_events()) == want, 10) is not None,
                  v + ": SECLTXT arrived as one C fragment with the exact bytes (%r)" % s.clip_events()[-1:])
        else:
            check(wait_until(lambda: ("4", want) in s.clip_events(), 10) is not None,
                  v + ": SECLTXT arrived as a 4 with the exact bytes (%r)" % s.clip_events()[-1:])
        n = len(s.clip_events())
        refusals = logs().count("SendClipboardToPeer fails")
        s.send({"command": "SECLTXT", "txt": BIG})
        if version > 40504004:
            got = wait_until(lambda: joined_fragments(s.clip_events()[n:]), 20)
            check(got == utf16(BIG), v + ": 200 KB arrived in fragments joining to the exact text")
            kinds = [k for k, raw in s.clip_events()[n:]]
            check(len(kinds) == (len(utf16(BIG)) + 62999) // 63000 and set(kinds) == {"C"},
                  v + ": %d fragments of at most 63000 bytes" % len(kinds))
        else:
            check(wait_until(lambda: logs().count("SendClipboardToPeer fails") > refusals, 10) is not None,
                  v + ": 200 KB refused and logged")
            time.sleep(1.0)
            check(len(s.clip_events()) == n, v + ": nothing of it reached the remote")

        # Activation: the operator's text (older) or RECBR (newer).
        own_x_clipboard("local " + TEXT)
        n = len(s.clip_events())
        focus_viewer(win)
        if version < 40301001:
            check(wait_until(lambda: ("4", ("local " + TEXT).encode("utf-8")) in s.clip_events()[n:], 10)
                  is not None, v + ": activation sent the X clipboard's text in UTF-8")
        else:
            check(wait_until(lambda: s.events("recbr"), 10) is not None, v + ": activation sent RECBR")
            check(len(s.clip_events()) == n, v + ": and no clipboard text")

        # In the foreground a newer remote's clipboard is handed on at once.
        if not old:
            k = len(s.viewer_messages("PREPARECLIPFILE"))
            s.remote({"do": "clipboard", "text": "fg " + TEXT})
            got = wait_until(lambda: s.viewer_messages("PREPARECLIPFILE")[k:], 10)
            check(bool(got) and got[0].get("txt") == "fg " + TEXT, v + ": handed on at once in the foreground")
        if version > 40504004:
            k = len(s.viewer_messages("PREPARECLIPFILE"))
            s.remote({"do": "clipboard", "text": BIG, "as": "C"})
            got = wait_until(lambda: s.viewer_messages("PREPARECLIPFILE")[k:], 20)
            check(bool(got) and got[0].get("txt") == BIG and len(s.viewer_messages("PREPARECLIPFILE")) == k + 1,
                  v + ": 200 KB in C fragments handed on once, exact")

        # Leaving: older remotes are asked for their clipboard.
        if old:
            s.remote({"do": "clipboard", "text": "remote's " + TEXT})
            wait_until(lambda: x_clipboard() == "remote's " + TEXT, 10)
            own_x_clipboard("mine")
        getclips = len(s.events("getclip"))
        x("windowfocus", "--sync", other)
        if old:
            check(wait_until(lambda: len(s.events("getclip")) > getclips, 10) is not None,
                  v + ": leaving sent GetClip")
            check(wait_until(lambda: x_clipboard() == "remote's " + TEXT, 10) is not None,
                  v + ": GetClip's answer is on the X clipboard")
        else:
            time.sleep(1.5)
            check(len(s.events("getclip")) == getclips, v + ": leaving asked nothing")
        check(s.app.poll() is None, v + ": session alive")
    finally:
        s.end()
        if failures:
            for l in s.snapshot()[-30:]:
                print(l[:300])


other_window = start(["xmessage", "-title", "other-window", "-geometry", "200x100+1300+700", "other"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    found = wait_until(lambda: x("search", "--onlyvisible", "--name", "other-window").stdout.split(), 10)
    check(bool(found), "another window to move the focus to")
    other = found[0] if found else "0"
    for version in VERSIONS:
        run(version)
finally:
    for p in started:
        if p.poll() is None:
            p.kill()
            p.wait()
    if failures:
        print(logs()[-4000:])
    if os.environ.get("QORA_CLIP_KEEP"):
        print("kept " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
