#!/usr/bin/env python3
"""Drag and drop and documents to print through the real processes.

The host-application stand-in starts the remote host (test desktop 1280x720,
--files-dir, --drop-folder, --record) and the viewer under Xvfb in the
private network namespace. A small Qt drag source (drag_source) is dragged
with xdotool onto the red marker of the picture:
  drop   -- two files land byte for byte in the drop folder; the remote
            recorded "|MouseTrap|x|y|" inside the red square; the stand-in
            sees FILETRANS COMPLETED with DragDropFile "1" for each.
  folder -- a file and a folder: the notice, no MouseTrap, nothing sent;
            a DropPath without a drop waiting moves nothing.
  print  -- a document the remote prints arrives as REFTOP naming an equal
            file of mode 0600 in the temporary folder.
  corrupt -- a chunk altered after its MD5: "ERFTP" "E", no REFTOP, no file.
  stop   -- "print-stop" while a document is under way ends it at the
            viewer: no REFTOP, no file.
  window -- "Transfer Files" pressed in the window's side menu opens the
            file-transfer window: visible, its white panes on screen where
            the dark picture was, and its remote pane asks the remote for a
            folder and shows the listing.

Usage: drop_print_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import time

from e2e_kit import StandInOutput, check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.1)
REMOTE_W, REMOTE_H = 1280, 720
S = max(16, min(REMOTE_W, REMOTE_H) // 8) // 2 * 2
RED = (S // 2, S // 2, S // 2 + S, S // 2 + S)  # remote x0, y0, x1, y1 (exclusive)

work, prog, env = workspace("qora-drop-", LANG, USER_DATA, extra_dirs=("served", "served/drop", "local"))
served = os.path.join(work, "served")
drop_dir = os.path.join(served, "drop")
local = os.path.join(work, "local")
temp = os.path.join(work, "temp")
record = os.path.join(work, "record.jsonl")
hello = os.path.join(work, "hello.json")
with open(hello, "w") as f:
    json.dump({"command": "HELLO", "Videoquality": "VQ_Medium", "ComputerName": "operator-pc", "language": "EN",
               "fitToWindowAtConnection": "1", "ConfirmClosing": "0", "PromptForNote": "0"}, f)

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--hello", hello,
     "--remote-host", os.path.join(BIN, "quorvel-remote-host"), "--size", "%dx%d" % (REMOTE_W, REMOTE_H),
     "--files-dir", served, "--drop-folder", drop_dir, "--record", record, "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
sources = []
out = StandInOutput(app)
viewer = out.viewer
remote_events = out.remote_events
remote = out.remote


def x(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True, env=env)


def screenshot():
    shot = os.path.join(work, "shot.png")
    subprocess.run(["import", "-window", "root", shot], check=True, env=env)
    ppm = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    parts = ppm.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def colour_centre(shot, rgb, tol=40):
    width, height, pixels = shot
    xs = ys = n = 0
    for yy in range(0, height, 3):
        row = yy * width * 3
        for xx in range(0, width, 3):
            i = row + xx * 3
            if all(abs(pixels[i + k] - rgb[k]) <= tol for k in range(3)):
                xs += xx
                ys += yy
                n += 1
    return (int(xs / n), int(ys / n)) if n > 30 else None


def viewer_log():
    logs = os.path.join(prog, "Logs")
    text = ""
    for name in sorted(os.listdir(logs)):
        if name.startswith("QRDViewer"):
            with open(os.path.join(logs, name), errors="replace") as f:
                text += f.read()
    return text


def traps():
    found = []
    try:
        with open(record) as f:
            for l in f:
                try:
                    r = json.loads(l)
                except ValueError:
                    continue
                if r.get("channel") == "input" and r.get("text", "").startswith("|MouseTrap|"):
                    found.append(r["text"])
    except OSError:
        pass
    return found


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def drag(files, target, at=(1380, 700)):
    """Starts a drag source holding files and drags it onto target."""
    src = subprocess.Popen([os.path.join(BIN, "drag_source"), str(at[0]), str(at[1]), *files],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    sources.append(src)
    check(src.stdout.readline().strip() == "ready", "the drag source is shown")
    sx, sy = at[0] + 80, at[1] + 60
    x("mousemove", sx, sy)
    time.sleep(0.3)
    x("mousedown", 1)
    time.sleep(0.3)
    steps = 25
    for i in range(1, steps + 1):
        x("mousemove", int(sx + (target[0] - sx) * i / steps), int(sy + (target[1] - sy) * i / steps))
        time.sleep(0.04)
    time.sleep(0.3)
    x("mousemove", target[0] + 1, target[1])
    time.sleep(0.3)
    x("mouseup", 1)
    time.sleep(0.5)
    src.kill()
    src.wait()


def white_share(shot, box):
    """The share of near-white pixels inside box (x0, y0, x1, y1), sampled."""
    width, height, pixels = shot
    white = total = 0
    for yy in range(max(0, box[1]), min(height, box[3]), 4):
        for xx in range(max(0, box[0]), min(width, box[2]), 4):
            i = (yy * width + xx) * 3
            total += 1
            white += all(pixels[i + k] >= 240 for k in range(3))
    return white / total if total else 0.0


def transfer_window():
    """The visible file-transfer window's box on screen, or None."""
    for wid in x("search", "--onlyvisible", "--name", "^Transfer Files$").stdout.split():
        geo = dict(l.split("=", 1) for l in x("getwindowgeometry", "--shell", wid).stdout.split() if "=" in l)
        w, h = int(geo.get("WIDTH", 0)), int(geo.get("HEIGHT", 0))
        if w > 200 and h > 200:
            gx, gy = int(geo["X"]), int(geo["Y"])
            return (gx, gy, gx + w, gy + h)
    return None


def listing_asked():
    try:
        with open(record) as f:
            return any("|GListFile|" in l for l in f)
    except OSError:
        return False


def dragdrop_completed(name):
    return any(os.path.basename(m.get("FileName", "")) == name and m.get("status") == "COMPLETED"
               and m.get("DragDropFile") == "1" for m in viewer("FILETRANS"))


try:
    check(wait_until(lambda: viewer("CONTOHOST")) is not None, "the session connects (CONTOHOST)")
    red = wait_until(lambda: colour_centre(screenshot(), (255, 0, 0)), 30, 0.5)
    check(red is not None, "the picture shows the red marker")
    if red:
        # ---- files onto the red marker ----
        one, two = os.urandom(300001), os.urandom(1234)
        for name, data in (("one.bin", one), ("two.txt", two)):
            with open(os.path.join(local, name), "wb") as f:
                f.write(data)
        drag([os.path.join(local, "one.bin"), os.path.join(local, "two.txt")], red)
        check(wait_until(lambda: traps()) is not None, "the remote recorded a MouseTrap")
        if traps():
            _, _, tx, ty, _ = traps()[0].split("|")
            print("     %s (red square %s)" % (traps()[0], RED))
            check(RED[0] <= int(tx) < RED[2] and RED[1] <= int(ty) < RED[3], "the MouseTrap is on the red square")
        check(wait_until(lambda: dragdrop_completed("one.bin") and dragdrop_completed("two.txt")) is not None,
              "FILETRANS COMPLETED with DragDropFile 1 for both files")
        check(wait_until(lambda: read(os.path.join(drop_dir, "one.bin")) == one) is not None
              and read(os.path.join(drop_dir, "two.txt")) == two, "both files land intact in the drop folder")

        # ---- a folder in the drop ----
        os.makedirs(os.path.join(local, "folder"))
        with open(os.path.join(local, "three.txt"), "wb") as f:
            f.write(b"three")
        before = len(traps())
        drag([os.path.join(local, "three.txt"), os.path.join(local, "folder")], red)
        check(wait_until(lambda: "notice: The drag and drop folders transfer is not permitted" in viewer_log(), 20)
              is not None, "a folder in the drop: the notice")
        time.sleep(2)
        check(len(traps()) == before, "a folder in the drop: no MouseTrap")
        check(not os.path.exists(os.path.join(drop_dir, "three.txt")), "a folder in the drop: nothing sent")
        x("key", "Return")  # closes the notice
        time.sleep(0.5)

        # ---- a folder answer nobody asked for ----
        sent = len(viewer("FILETRANS"))
        remote({"do": "send", "text": "|DropPath|C:|"})
        check(wait_until(lambda: "no drop waiting, ignored" in viewer_log(), 20) is not None,
              "an unasked DropPath is ignored")
        time.sleep(1)
        check(len(viewer("FILETRANS")) == sent, "an unasked DropPath sends nothing")

    # ---- a document to print ----
    # 250 KB: three chunks, two of them the full 102400 bytes.
    doc = os.urandom(250000)
    doc_path = os.path.join(served, "doc.pdf")
    with open(doc_path, "wb") as f:
        f.write(doc)
    remote({"do": "print", "file": doc_path})
    reftop = wait_until(lambda: viewer("REFTOP"))
    check(reftop is not None, "the document arrives as REFTOP")
    if reftop:
        m = reftop[0]
        path = m.get("FileName", "")
        print("     REFTOP %s" % json.dumps(m))
        check(os.path.dirname(path) == temp and os.path.basename(path) == m.get("id", "") + ".pdf",
              "REFTOP names the temporary folder's id.pdf")
        check(read(path) == doc, "the saved document equals the one printed")
        check(os.path.exists(path) and stat.S_IMODE(os.stat(path).st_mode) == 0o600,
              "the saved document has mode 0600")
    check(wait_until(lambda: any(e.get("status") == "Complete" for e in remote_events("OnSendingfileToPrint")))
          is not None, "the remote reports the document Complete")
    check(read(doc_path) == doc, "the remote's document itself stays")

    # ---- a corrupted chunk ----
    count = len(remote_events("OnSendingfileToPrint"))
    remote({"do": "print", "file": doc_path, "corrupt": True})
    queued = wait_until(lambda: [e for e in remote_events("OnSendingfileToPrint")[count:]
                                 if e.get("status") == "Queded"])
    check(queued is not None, "the corrupted document is announced")
    if queued:
        bad_id = queued[0]["id"]
        check(wait_until(lambda: any(("[ClientWebRTCReceiveData]: Error " + bad_id) in l for l in out.lines()), 20)
              is not None, "a corrupted chunk: the remote hears ERFTP E")
        check(not any(m.get("id") == bad_id for m in viewer("REFTOP")), "a corrupted chunk: no REFTOP")
        check(not os.path.exists(os.path.join(temp, bad_id + ".pdf")), "a corrupted chunk: no file")

    # ---- print-stop while a document is under way ----
    big = os.path.join(served, "big.pdf")
    with open(big, "wb") as f:
        # Long enough (400 chunks, each asked for in turn) to be under way when the stop comes.
        f.write(os.urandom(400 * 102400))
    count = len(remote_events("OnSendingfileToPrint"))
    remote({"do": "print", "file": big})
    queued = wait_until(lambda: [e for e in remote_events("OnSendingfileToPrint")[count:]
                                 if e.get("status") == "Queded"])
    check(queued is not None, "the second document is announced")
    if queued:
        big_id = queued[0]["id"]
        remote({"do": "print-stop"})
        check(wait_until(lambda: ("[DoAbortFilteToPrint] " + big_id + " dropped") in viewer_log(), 20) is not None,
              "print-stop: the viewer drops the document (AFTP)")
        time.sleep(2)
        check(not any(m.get("id") == big_id for m in viewer("REFTOP")), "print-stop: no REFTOP for it")
        check(not os.path.exists(os.path.join(temp, big_id + ".pdf")), "print-stop: no file for it")

    # ---- "Transfer Files" opens the file-transfer window ----
    check(transfer_window() is None, "no file-transfer window before the button")
    before = screenshot()
    menu = colour_centre(before, (0x24, 0x31, 0x40), tol=4)
    check(menu is not None, "the side menu button is on screen")
    if menu:
        mx, my = menu
        x("mousemove", mx, my)
        x("click", 1)
        time.sleep(1.0)
        # The remote is a PC: "Send Ctrl+Alt+Del" first, "Transfer Files" second.
        x("mousemove", mx - 60, my + 14 + 2 + 34 + 16)
        x("click", 1)
        box = wait_until(transfer_window, 20, 0.3)
        check(box is not None, "Transfer Files opens the file-transfer window")
        if box:
            print("     file-transfer window at %s" % (box,))
            check(white_share(before, box) < 0.1, "before: the window's place shows no white panes")
            check(wait_until(lambda: white_share(screenshot(), box) > 0.25, 20, 0.5) is not None,
                  "its white panes are on screen")
            check(wait_until(listing_asked, 20) is not None, "its remote pane asks the remote for a folder")
            check(wait_until(lambda: "[UpdateFileList] " in viewer_log(), 20) is not None,
                  "its remote pane receives the listing")

    out.send("DISEXT")
    code = None
    try:
        code = app.wait(LIMIT)
    except subprocess.TimeoutExpired:
        pass
    check(code == 0, "the session ended with exit code 0 (got %r)" % code)
finally:
    for s in sources:
        if s.poll() is None:
            s.kill()
            s.wait()
    if app.poll() is None:
        app.kill()
        app.wait()
    if failures:
        print("---- host-app output ----")
        for l in out.lines()[-60:]:
            print(l[:300])
        print("---- viewer log ----")
        print(viewer_log()[-5000:])
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
