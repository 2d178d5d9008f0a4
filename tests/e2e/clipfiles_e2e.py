#!/usr/bin/env python3
"""Clipboard files both ways through the real viewer process.

The host-application stand-in starts the remote host (--fullversion 40504005,
serving a folder) and the viewer, under Xvfb in the private network
namespace. In one session:
  pull   -- the remote's clipboard names p.bin (a "9" description); after its
            RECBR the stand-in gets PREPARECLIPFILE with the file, pastes it
            (its own shared memory, RECLFI) and reads back the same MD5;
            FILETRANS for it carries OnClipboard "1", WAITING first and
            COMPLETED last; the memory is unlinked and no ".qrpf" is left.
  push   -- SECLFIL names a local file; the remote pastes entry 0 (RCPFILE)
            into its own memory and reads back the same MD5.
  refused -- a paste of a file the viewer never offered ends in STRECLI at
            the remote; the session goes on (the next paste works).
  STRECLI -- the remote's "|STRECLI|id|" reaches the stand-in as STOCLIP.
Then DISEXT ends the viewer with exit code 0.

Usage: clipfiles_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

from e2e_kit import StandInOutput, check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.1)

work, prog, env = workspace("qora-clipfiles-", LANG, USER_DATA, extra_dirs=("served", "local"))
served = os.path.join(work, "served")
local = os.path.join(work, "local")

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--device", "LNX",
     "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--device", "LNX", "--fullversion", "40504005", "--files-dir", served, "--size", "640x360", "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)

out = StandInOutput(app)
viewer_messages = out.viewer
remote_events = out.remote_events
stdin = out.send
remote = out.remote
parsed = out.messages


def md5(data):
    return hashlib.md5(data).hexdigest().upper()


def shm_exists(file_id):
    return any(os.path.exists("/dev/shm/" + file_id + s) for s in ("F", "C"))


try:
    check(wait_until(lambda: viewer_messages("CONTOHOST")) is not None, "the session connects (CONTOHOST)")

    # Remote -> operator.
    content = os.urandom(150001)
    with open(os.path.join(served, "p.bin"), "wb") as f:
        f.write(content)
    remote({"do": "clipboard", "files": ["p.bin"]})
    remote({"do": "activate"})
    prepared = wait_until(lambda: [m for m in viewer_messages("PREPARECLIPFILE") if m.get("files")])
    check(prepared is not None, "pull: PREPARECLIPFILE with the remote's file list")
    if prepared:
        files = prepared[-1]["files"]
        check(len(files) == 1 and files[0].get("filename", "").endswith("/p.bin")
              and files[0].get("filesize") == "150001", "pull: the list names p.bin and its size")
        stdin("PASTE 0")
        pasted = wait_until(lambda: parsed("paste> "))
        check(pasted is not None and pasted[0].get("status") == "COMPLETED", "pull: the paste COMPLETED (%s)" % pasted)
        if pasted:
            check(pasted[0].get("md5") == md5(content) and pasted[0].get("size") == len(content),
                  "pull: the stand-in's memory holds the same bytes")
            trans = [m for m in viewer_messages("FILETRANS") if m.get("idfile") == pasted[0].get("id")]
            statuses = [m.get("status") for m in trans]
            print("     pull: " + " ".join(statuses), flush=True)
            check(statuses and statuses[0] == "WAITING" and statuses[-1] == "COMPLETED",
                  "pull: FILETRANS from WAITING to COMPLETED")
            check(all(m.get("OnClipboard") == "1" and m.get("operation") == "RECEIVE" for m in trans),
                  "pull: every FILETRANS is a clipboard RECEIVE")
            check(not shm_exists(pasted[0]["id"]), "pull: the stand-in unlinked its memory")
    check(not any(n.endswith(".qrpf") for _, _, names in os.walk(work) for n in names), "pull: no .qrpf anywhere")

    # Operator -> remote.
    offered = os.path.join(local, "offered.bin")
    pushed = os.urandom(60001)
    with open(offered, "wb") as f:
        f.write(pushed)
    secret = os.path.join(local, "secret.txt")
    with open(secret, "wb") as f:
        f.write(b"never leaves")
    description = {"numfiles": "1", "file0": {"filename": offered, "relativepath": "", "folder": "",
                                              "fSize": str(len(pushed)), "lastWrite": "0", "type": "F"}}
    stdin(json.dumps({"command": "SECLFIL", "values": json.dumps(description)}))
    check(wait_until(lambda: [e for e in remote_events("clipboard") if e.get("kind") == "9"]) is not None,
          "push: the remote receives the description as a \"9\"")
    remote({"do": "paste", "entry": 0})
    done = wait_until(lambda: [e for e in remote_events("paste") if e.get("entry") == 0])
    check(done is not None and done[0].get("status") == "Completed" and done[0].get("md5") == md5(pushed),
          "push: the remote's memory holds the same bytes (%s)" % done)

    # A file never offered is refused; the session goes on.
    remote({"do": "paste", "path": secret, "size": 12})
    check(wait_until(lambda: [e for e in remote_events("paste") if e.get("status") == "STRECLI"]) is not None,
          "refused: a file never offered ends the remote's paste (STRECLI)")
    remote({"do": "paste", "entry": 0})
    check(wait_until(lambda: len([e for e in remote_events("paste") if e.get("status") == "Completed"]) == 2)
          is not None, "refused: the next paste still works")

    remote({"do": "send", "text": "|STRECLI|" + "0123456789ABCDEF" * 2 + "|"})
    check(wait_until(lambda: viewer_messages("STOCLIP")) is not None, "STRECLI from the remote: STOCLIP to the host")

    stdin("DISEXT")
    try:
        code = app.wait(30)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "DISEXT: exit code 0 (got %s)" % code)
finally:
    if app.poll() is None:
        app.kill()
        app.wait()
    if failures:
        print("\n".join(l[:400] for l in out.lines()[-80:]))

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
