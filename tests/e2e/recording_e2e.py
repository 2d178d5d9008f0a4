#!/usr/bin/env python3
"""Automatic session recording in a live session.

HELLO sets "RecordingPath" (no separator at its end) and
"autoRecordingSession":"1"; the remote host streams its 1280x720 test desktop
at 15 fps. After about 5 s of recording DISEXT closes the session; the file
must be RecordingPath/<remote id>/yyyy-mm/dd-hh_nn_ss.wmv, an ASF file with
WMV2 video of 1280x720 at 15 fps, whose pictures show the test desktop's
markers in place and a frame counter that moves.

Usage: recording_e2e.py BIN_DIR USER_DATA_DIR PROGRAM_DATA_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

from e2e_kit import check, failures, make_wait_until, workspace

wait_until = make_wait_until(60.0, 0.2)

BIN, USER_DATA, PROGRAM_DATA = sys.argv[1:4]
W, H = 1280, 720
S = max(16, min(W, H) // 8) // 2 * 2


work, prog, env = workspace("qora-rec-", os.path.join(PROGRAM_DATA, "Lang"), USER_DATA, extra_dirs=("rec",))
shutil.copy(os.path.join(PROGRAM_DATA, "libQORAVideoRec.so"), prog)
rec_root = os.path.join(work, "rec")
hello = os.path.join(work, "hello.json")
with open(hello, "w") as f:
    json.dump({"command": "HELLO", "Rendering": "RenderD2D", "Videoquality": "VQ_Medium", "language": "EN",
               "ConfirmClosing": "0", "PromptForNote": "0", "RecordingPath": rec_root,
               "autoRecordingSession": "1"}, f)
env.update({
    "QORA_FILE_OPENER": "true",
})


def logs():
    out = ""
    folder = os.path.join(prog, "Logs")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), errors="replace") as f:
            out += f.read()
    return out


app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--hello", hello, "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--size", "%dx%d" % (W, H), "--fps", "15", "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
lines = []
threading.Thread(target=lambda: [lines.append(l.rstrip("\n")) for l in app.stdout], daemon=True).start()


def picture(path, where):
    """One decoded picture as RGB bytes; where: ffmpeg seek options."""
    out = subprocess.run(["ffmpeg", "-v", "error", *where, "-i", path, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True)
    return out.stdout if len(out.stdout) == W * H * 3 else None


def pixel(rgb, x, y):
    i = (y * W + x) * 3
    return tuple(rgb[i:i + 3])


def near(a, b, tol=48):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


try:
    check(wait_until(lambda: "[SetFrame] autostart recording" in logs()) is not None,
          "recording started by itself on the first frame")
    check(wait_until(lambda: "[TTHRecordVideo.StartRecording] : isRecording" in logs(), 20) is not None,
          "the recorder runs")
    time.sleep(5.0)
    app.stdin.write("DISEXT\n")
    app.stdin.flush()
    try:
        app.wait(60)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    check(app.returncode == 0, "the session ended cleanly (%s)" % app.returncode)
    check("[StopRecording] " in logs(), "closing finalised the recording")

    files = []
    for root, _, names in os.walk(rec_root):
        files += [os.path.join(root, n) for n in names]
    check(len(files) == 1, "one recording (%r)" % files)
    if files:
        path = files[0]
        rel = os.path.relpath(path, rec_root)
        check(re.fullmatch(r"123456789/\d{4}-\d\d/\d\d-\d\d_\d\d_\d\d\.wmv", rel) is not None,
              "named <id>/yyyy-mm/dd-hh_nn_ss.wmv (%s)" % rel)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "format=format_name:stream=codec_name,width,height,r_frame_rate", "-of", "json", path],
                               capture_output=True, text=True)
        info = json.loads(probe.stdout or "{}")
        stream = (info.get("streams") or [{}])[0]
        check(info.get("format", {}).get("format_name") == "asf", "ASF container (%r)" % info.get("format"))
        check(stream.get("codec_name") == "wmv2", "WMV2 video (%r)" % stream.get("codec_name"))
        check((stream.get("width"), stream.get("height")) == (W, H), "1280x720 (%r)" %
              ((stream.get("width"), stream.get("height")),))
        check(stream.get("r_frame_rate") == "15/1", "15 fps (%r)" % stream.get("r_frame_rate"))
        first = picture(path, ["-ss", "1"])
        last = picture(path, ["-sseof", "-0.5"])
        check(first is not None and last is not None, "pictures decode")
        if first and last:
            c = S
            markers = {"red": ((c, c), (255, 0, 0)), "green": ((W - c, c), (0, 255, 0)),
                       "blue": ((c, H - c), (0, 0, 255)), "white": ((W - c, H - c), (255, 255, 255)),
                       "yellow": ((W // 2, H // 2), (255, 255, 0))}
            for name, ((x, y), want) in markers.items():
                check(near(pixel(first, x, y), want) and near(pixel(last, x, y), want),
                      "%s marker in place (%r, %r)" % (name, pixel(first, x, y), pixel(last, x, y)))
            band = [(x, y) for y in range(S // 2, S) for x in range(2 * S, W - 2 * S, 3)]
            changed = sum(1 for x, y in band if not near(pixel(first, x, y), pixel(last, x, y), 60))
            check(changed > 20, "the frame counter moved (%d pixels changed)" % changed)
finally:
    if app.poll() is None:
        app.kill()
        app.wait()
    if failures:
        for l in lines[-30:]:
            print(l[:300])
        print(logs()[-3000:])
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
