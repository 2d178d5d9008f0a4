#!/usr/bin/env python3
"""No secret of a session stays in the clear in what the viewer wrote.

One live session with debug logs on, the viewer's HOME, temp, log, user-data,
runtime and history folders all private: HELLO carries the remote
computer's password and a TURN server's credentials, the history has a
key of its own, the remote (a version that takes logon text) and the
viewer exchange SDPs with their ICE credentials, the operator sends a
clipboard text (sent as logon text too) and a chat message, the remote
answers with a chat message. After DISEXT every file under those folders
is read and searched for each secret as UTF-8, UTF-16LE and JSON-escaped
text.

Usage: secrets_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys

from e2e_kit import StandInOutput, check, end_with_disext, failures, make_wait_until, stop_stand_in, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
wait_until = make_wait_until(60.0, 0.1)

work, prog, env = workspace("qora-secrets-", LANG, USER_DATA, extra_dirs=("home", "db", "userdata", "rec", "remote"))
# What the remote host records is its own, not the viewer's: left out of the search.
record = os.path.join(work, "remote", "input.jsonl")
# The viewer's own user-data folder (the shared one holds only the engine).
userdata = os.path.join(work, "userdata")
for name in os.listdir(USER_DATA):
    src = os.path.join(USER_DATA, name)
    if os.path.isfile(src):
        shutil.copy(src, userdata)
env.update({"HOME": os.path.join(work, "home"), "TMPDIR": os.path.join(work, "temp"),
            "QORA_USER_DATA_DIR": userdata, "XDG_DATA_HOME": os.path.join(work, "home", ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(work, "home", ".config"),
            "XDG_CACHE_HOME": os.path.join(work, "home", ".cache")})

PASSWORD = "Pw-7Kq2#zX9!vT"
LOGON = "Logon-Secret-Ue83Lm \u00e9"
CHAT_OUT = "chat-out-Qz71Hp \u00e8 \"quoted\""
CHAT_IN = "chat-in-Wm40Rd \u00e0"
TURN_PASSWORD = "turn-Pw-Hd62Xs"
KEY = "0a1b2c3d4e5f6071"
env["QORA_ICE_CREDENTIAL_KEY"] = KEY
DB_KEY = "history-Key-Rt55Vb"
env["QORA_HISTORY_DB_KEY"] = DB_KEY


def encode_credential(text):
    key = bytes.fromhex(KEY)
    return "".join("%02X" % (b ^ key[i % 8]) for i, b in enumerate(text.encode()))


hello = os.path.join(work, "hello.json")
with open(hello, "w") as f:
    json.dump({"command": "HELLO", "Rendering": "RenderD2D", "Videoquality": "VQ_Medium", "language": "EN",
               "ConfirmClosing": "0", "PromptForNote": "0", "fitToWindowAtConnection": "1",
               "THUMBNAIL_WIDTH": "320", "THUMBNAIL_HEIGHT": "180", "ComputerName": "operator-pc",
               "hostpassword": PASSWORD, "dbuserpath": os.path.join(work, "db"),
               "RecordingPath": os.path.join(work, "rec"),
               # A TURN server on loopback where nothing answers: only its credentials matter here.
               "servers": [{"url": "127.0.0.1", "type": "turn", "transport": "udp", "port": 3478,
                            "username": encode_credential("turn-user"),
                            "password": encode_credential(TURN_PASSWORD)}]}, f)

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--hello", hello,
     "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--fullversion", "40504005", "--record", record, "--size", "640x360", "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
out = StandInOutput(app)


def remote_chat():
    """The chat texts the remote host recorded."""
    texts = []
    try:
        with open(record) as f:
            for line in f:
                r = json.loads(line)
                if r.get("channel") == "chat":
                    texts.append(json.loads(r.get("text", "{}")).get("text"))
    except (OSError, ValueError):
        pass
    return texts


def ice_credentials():
    """ufrag and pwd of the remote's offer and the viewer's answer, as the stand-in relayed them."""
    found = set()
    for line in out.lines():
        for key in ("ice-ufrag", "ice-pwd"):
            for m in re.finditer(r"a=" + key + r":([^\s\\\"]+)", line):
                found.add(m.group(1))
    return found


def forms(secret):
    """The secret as bytes in the encodings a file could hold it in."""
    escaped = json.dumps(secret)[1:-1]
    ascii_escaped = json.dumps(secret, ensure_ascii=False)[1:-1]
    out_forms = {secret.encode(), secret.encode("utf-16-le"), escaped.encode(), ascii_escaped.encode()}
    return {f for f in out_forms if f}


def written_files():
    skip = {os.path.join(work, "hello.json")}
    for root, _, names in os.walk(work):
        if root.startswith(os.path.join(work, "remote")):
            continue
        for n in names:
            path = os.path.join(root, n)
            if path not in skip and os.path.isfile(path) and not os.path.islink(path):
                yield path


try:
    check(wait_until(lambda: out.viewer("CONTOHOST")) is not None, "the session connects (CONTOHOST)")
    out.send(json.dumps({"command": "SECLTXT", "txt": LOGON}))
    check(wait_until(lambda: [e for e in out.remote_events("clipboard")]) is not None,
          "the clipboard text reached the remote")
    out.send(json.dumps({"msg": "SENDCHATMSG", "text": CHAT_OUT, "time": 42, "forwardMsg": True}))
    check(wait_until(lambda: CHAT_OUT in remote_chat()) is not None, "the chat message reached the remote")
    out.remote({"type": "action", "do": "chat", "text": CHAT_IN})
    check(wait_until(lambda: out.viewer("RECEIVECHATMSG")) is not None, "the remote's chat reached the host")
    creds = ice_credentials()
    check(len(creds) >= 4, "ICE credentials of both SDPs seen on the pipe (%d)" % len(creds))
    end_with_disext(out, app, 30)

    secrets = {"password": PASSWORD, "logon text": LOGON, "chat sent": CHAT_OUT, "chat received": CHAT_IN,
               "TURN password": TURN_PASSWORD, "history key": DB_KEY}
    for i, c in enumerate(sorted(creds)):
        secrets["ICE credential %d" % i] = c
    files = list(written_files())
    logs = [f for f in files if f.startswith(os.path.join(prog, "Logs"))]
    check(len(logs) > 0 and any(os.path.getsize(f) > 0 for f in logs), "the viewer wrote its logs (%d)" % len(logs))
    check(os.path.exists(os.path.join(work, "db", "quorvel_remote_db.s3db")), "the viewer wrote its history")
    def holders_of(secret):
        found = []
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            if any(form in data for form in forms(secret)):
                found.append(os.path.relpath(path, work))
        return found

    # The search finds what is there: the remote's id is in the logs.
    check(holders_of("123456789"), "the search finds the remote's id in the logs")
    for what, secret in secrets.items():
        holders = holders_of(secret)
        check(not holders, "%s: in no file the viewer wrote (%s)" % (what, ", ".join(holders)))
finally:
    stop_stand_in(app, out, 40)

if failures:
    print("%d check(s) failed (files kept in %s)" % (len(failures), work))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
