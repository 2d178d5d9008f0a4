#!/usr/bin/env python3
"""A session whose surroundings break, through the real viewer process.

Under Xvfb in the private network namespace and a private mount namespace
whose /dev/shm is a fresh tmpfs (so whatever shared memory is left there is
the viewer's), with QORA_TIME_SCALE:
  recording folder removed -- HELLO starts recording on the first frame;
               the whole recording folder is removed while it records: the
               log says the recording file is gone and the recording
               stops; the session goes on (STRECLI still reaches the
               stand-in) and nothing records into the void afterwards.
  pipe closed -- the host-application stand-in is killed (SIGKILL): the
               viewer lives on with its session and serves the next
               connection of its pipe; once that one has gone too, the
               operator closes the window: exit code 0, leaving no socket,
               no shared memory and no temporary file.

Usage: session_faults_e2e.py BIN_DIR USER_DATA_DIR PROGRAM_DATA_DIR
Needs root (private mount namespace); else exit 77.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

if os.geteuid() != 0:
    print("needs root for a private mount namespace: skipped")
    sys.exit(77)
if os.environ.get("QORA_PRIVATE_MOUNTS") != "1":
    env = dict(os.environ, QORA_PRIVATE_MOUNTS="1")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv], env)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", "/dev/shm"], check=True)

from e2e_kit import StandInOutput, check, end_with_disext, failures, log_text, make_wait_until, workspace  # noqa: E402

BIN, USER_DATA, PROGRAM_DATA = sys.argv[1:4]
wait_until = make_wait_until(60.0, 0.1)

# Orphans of the killed stand-in become our children: their exit codes are ours to read.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

work, prog, env = workspace("qora-sfaults-", os.path.join(PROGRAM_DATA, "Lang"), USER_DATA, extra_dirs=("rec",))
shutil.copy(os.path.join(PROGRAM_DATA, "libQORAVideoRec.so"), prog)
rec_root = os.path.join(work, "rec")
env.update({"QORA_TIME_SCALE": "0.2", "QORA_FILE_OPENER": "true", "TMPDIR": os.path.join(work, "temp")})
hello = os.path.join(work, "hello.json")
with open(hello, "w") as f:
    json.dump({"command": "HELLO", "Rendering": "RenderD2D", "Videoquality": "VQ_Medium", "language": "EN",
               "ConfirmClosing": "0", "PromptForNote": "0", "RecordingPath": rec_root,
               "autoRecordingSession": "1"}, f)
outputs = []


def logs():
    return log_text(prog)


def start():
    app = subprocess.Popen(
        [os.path.join(BIN, "quorvel-host-app"), "--hello", hello,
         "--remote-host", os.path.join(BIN, "quorvel-remote-host"), "--size", "640x360", "--fps", "15", "--"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
    out = StandInOutput(app)
    outputs.append(out)
    return app, out


def end(app, out, what):
    if app.poll() is None:
        end_with_disext(out, app, 30, what + ": DISEXT ends the viewer")


def alive(out, what):
    """The session answers: the remote's STRECLI comes back as STOCLIP."""
    before = len(out.viewer("STOCLIP"))
    out.remote({"type": "action", "do": "send", "text": "|STRECLI|" + "0123456789ABCDEF" * 2 + "|"})
    check(wait_until(lambda: len(out.viewer("STOCLIP")) > before, 20) is not None, what + ": the session goes on")


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(window):
    """What a window manager does for the close button: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(os.environ.get("DISPLAY", "").encode())
    if not d:
        return
    ev = XClientMessage(type=33, send_event=1, display=d, window=window,
                        message_type=x11.XInternAtom(d, b"WM_PROTOCOLS", 0), format=32)
    ev.l[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    x11.XFlush(d)
    x11.XCloseDisplay(d)


def recordings():
    return [os.path.join(r, n) for r, _, names in os.walk(rec_root) for n in names]


# ---- the recording folder removed while recording ----
app, out = start()
try:
    check(wait_until(lambda: "[TTHRecordVideo.StartRecording] : isRecording" in logs()) is not None,
          "recording: started on the first frame")
    check(wait_until(lambda: recordings() and os.path.getsize(recordings()[0]) > 0, 20) is not None,
          "recording: the file grows")
    shutil.rmtree(rec_root)
    check(wait_until(lambda: "recording file is gone" in logs(), 20) is not None,
          "recording: the log says the recording file is gone")
    check(wait_until(lambda: "[TTHRecordVideo.StopRecording] StopRecordingVideo" in logs(), 10) is not None,
          "recording: the recording stops")
    alive(out, "recording")
    time.sleep(2)
    check(not os.path.exists(rec_root), "recording: nothing records afterwards")
finally:
    end(app, out, "recording")

# ---- the host application's end of the pipe closed ----
app, out = start()
viewer = remote = None
try:
    check(wait_until(lambda: out.viewer("CONTOHOST")) is not None, "pipe closed: the session connects")
    for line in out.lines():
        if line.startswith("host-app> remote host pid "):
            remote = int(line.split()[-1])
        if line.startswith("host-app> connected to "):
            pipe_path = line[len("host-app> connected to "):]
            viewer = int(pipe_path.rsplit("desktopviewerpipe", 1)[1])
    check(viewer is not None and remote is not None, "pipe closed: viewer and remote host pids known")
    app.kill()
    app.wait()
    time.sleep(3)
    check(viewer is not None and os.waitpid(viewer, os.WNOHANG) == (0, 0), "pipe closed: the viewer lives on")
    check(os.path.exists(pipe_path), "pipe closed: its pipe still listens")
    # The next connection of the host application is served.
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(30)
    sock.connect(pipe_path)
    sock.sendall(b'{"command":"GOFOGRD"}\r\n')
    received = b""
    while b"SEMEFO" not in received:
        chunk = sock.recv(65536)
        if not chunk:
            break
        received += chunk
    check(b"SEMEFO" in received, "pipe closed: the next connection is served")
    sock.close()
    # Then the operator closes the window, with nobody at the pipe.
    windows = subprocess.run(["xdotool", "search", "--pid", str(viewer)], capture_output=True, text=True,
                             env=env).stdout.split()
    check(bool(windows), "pipe closed: the viewer's window is found")
    for w in windows:
        close_window(int(w))
    code = None
    end_at = time.time() + 60
    while time.time() < end_at:
        pid, status = os.waitpid(viewer, os.WNOHANG)
        if pid:
            code = os.waitstatus_to_exitcode(status)
            break
        time.sleep(0.1)
    check(code == 0, "pipe closed: closing the window ends the viewer with exit code 0 (got %s)" % code)
    if code is not None:
        viewer = None
    check(not os.path.exists(pipe_path), "pipe closed: no socket left (%s)" % os.listdir(env["XDG_RUNTIME_DIR"]))
    os.kill(remote, signal.SIGKILL)
    os.waitpid(remote, 0)
    remote = None
    check(not os.listdir("/dev/shm"), "pipe closed: no shared memory left (%s)" % os.listdir("/dev/shm"))
    check(not os.listdir(env["QORA_TEMP_DIR"]), "pipe closed: no temporary file left (%s)" %
          os.listdir(env["QORA_TEMP_DIR"]))
finally:
    for pid in (viewer, remote):
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass

if failures:
    for out in outputs:
        print("----")
        print("\n".join(l[:300] for l in out.lines()[-40:]))
    print(logs()[-3000:])
    print("%d check(s) failed (kept %s)" % (len(failures), work))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all checks passed")
