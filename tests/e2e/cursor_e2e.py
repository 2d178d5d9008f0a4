#!/usr/bin/env python3
"""The remote pointer in a whole session, with either render panel.

The remote host (test desktop) is given a custom pointer image (a 16 x 16
magenta box, hot spot 4,4). The operator's mouse goes to a spot on the
picture: the remote host's pointer follows the replayed move and reports its
position and image back. Once the mouse rests, the viewer paints the box at
(Position - hot spot), scaled like the picture; a screenshot checks where.
The statistics box is shown from the start and names the remote's codec.

Usage: cursor_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR RenderD2D|RenderOpenGL
"""
import json
import os
import shutil
import subprocess
import sys
import time

from e2e_kit import StandInOutput, check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG, MODE = sys.argv[1:5]
LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.1)
REMOTE_W, REMOTE_H = 1280, 720
S = max(16, min(REMOTE_W, REMOTE_H) // 8) // 2 * 2
BOX, HOT = 16, 4


work, prog, env = workspace("qora-cursor-", LANG, USER_DATA)
hello = os.path.join(work, "hello.json")
with open(hello, "w") as f:
    json.dump({"command": "HELLO", "Rendering": MODE, "Videoquality": "VQ_Medium", "ComputerName": "operator-pc",
               "language": "EN", "fitToWindowAtConnection": "1", "ConfirmClosing": "0", "PromptForNote": "0"}, f)
env.update({
    "QORA_TEST_SHOW_STATS": "1",
})

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--hello", hello,
     "--remote-host", os.path.join(BIN, "quorvel-remote-host"), "--size", "%dx%d" % (REMOTE_W, REMOTE_H), "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)
out = StandInOutput(app)


def x(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env)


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
    return (xs / n, ys / n) if n > 30 else None


def bbox(shot, rgb, area, tol=30):
    width, height, pixels = shot
    x0, y0, x1, y1 = area
    found = []
    for yy in range(max(0, y0), min(height, y1)):
        for xx in range(max(0, x0), min(width, x1)):
            i = (yy * width + xx) * 3
            if all(abs(pixels[i + k] - rgb[k]) <= tol for k in range(3)):
                found.append((xx, yy))
    if not found:
        return None
    return (min(p[0] for p in found), min(p[1] for p in found), max(p[0] for p in found), max(p[1] for p in found))


def viewer_log():
    logs = os.path.join(prog, "Logs")
    text = ""
    for name in sorted(os.listdir(logs)):
        if name.startswith("QRDViewer"):
            with open(os.path.join(logs, name), errors="replace") as f:
                text += f.read()
    return text


try:
    win = wait_until(lambda: x("search", "--onlyvisible", "--name", "quorvel-test-host").stdout.split())
    check(bool(win), "window titled after the remote computer")
    if MODE == "RenderOpenGL":
        check(wait_until(lambda: "Switch completed successfully" in viewer_log(), 20) is not None
              and "Fallback" not in viewer_log(), "HELLO switched to the OpenGL panel")
    def find_markers():
        shot = screenshot()
        # Green top-right and blue bottom-left: clear of the statistics box.
        found = (colour_centre(shot, (0, 0, 255)), colour_centre(shot, (0, 255, 0)))
        return found if all(found) else None

    markers = wait_until(find_markers, 30, 0.5)
    blue, green = markers if markers else (None, None)
    check(bool(blue and green), "the picture shows the test desktop's markers")
    if blue and green:
        # Marker centres are at remote (S, H - S) and (W - S, S).
        scale = (green[0] - blue[0]) / (REMOTE_W - 2 * S)
        ox, oy = blue[0] - S * scale, green[1] - S * scale
        out.remote({"type": "action", "do": "cursor", "image": "box", "hot_x": HOT, "hot_y": HOT})
        px, py = 400, 500  # a spot of plain background on the remote desktop
        sx, sy = int(round(ox + (px + 0.5) * scale)), int(round(oy + (py + 0.5) * scale))
        x("mousemove", str(sx - 5), str(sy))
        time.sleep(0.2)
        x("mousemove", str(sx), str(sy))
        time.sleep(1.5)  # the report comes back and the mouse rests

        expect = (ox + (px - HOT) * scale, oy + (py - HOT) * scale)
        area = (int(expect[0]) - 40, int(expect[1]) - 40, int(expect[0]) + 60, int(expect[1]) + 60)
        box = wait_until(lambda: bbox(screenshot(), (255, 0, 255), area), 15, 0.5)
        check(box is not None, "the remote pointer is painted once the mouse rests")
        if box:
            print("     box %s, expected top-left (%.1f, %.1f), size %.1f" % (box, expect[0], expect[1], BOX * scale))
            check(abs(box[0] - expect[0]) <= 2.5 and abs(box[1] - expect[1]) <= 2.5,
                  "at (Position - hot spot) scaled like the picture")
            size = box[2] - box[0] + 1
            check(abs(size - BOX * scale) <= 2.5, "sized like the picture (%d px)" % size)
        # Moving again hides the painted pointer while the mouse moves.
        hidden = False
        for step in range(12):
            x("mousemove", str(sx + 20 + step * 3), str(sy + step))
            if bbox(screenshot(), (255, 0, 255), (area[0] - 60, area[1] - 60, area[2] + 120, area[3] + 120)) is None:
                hidden = True
                break
        check(hidden, "no painted pointer while the mouse moves")

    # The statistics box (shown from the start here) names the remote host's codec.
    check(wait_until(lambda: "StatsOverlay] codec video/H264" in viewer_log(), 20) is not None,
          "the statistics box names the remote's codec (video/H264)")

    # The side menu shows over the picture: with OpenGL the picture is a
    # native window of its own, which would hide plain widgets laid over it.
    if blue and green:
        MENU = (36, 49, 64)
        width = screenshot()[0]
        # The button sits at the picture area's top right corner, below the title bar.
        button = bbox(screenshot(), MENU, (width - 120, 45, width, 120), tol=6)
        check(button is not None, "the menu button shows")
        if button:
            x("mousemove", str((button[0] + button[2]) // 2), str((button[1] + button[3]) // 2))
            x("click", "1")
            time.sleep(1.0)  # the menu slides out
            shot = screenshot()
            column = bbox(shot, MENU, (0, button[3], width, shot[1]), tol=6)
            check(column is not None and column[2] - column[0] >= 200, "the side menu opens (%s)" % (column,))
            if column:
                # Where the column lies over the picture, the menu is what shows.
                pic = (int(ox), int(oy), int(ox + REMOTE_W * scale), int(oy + REMOTE_H * scale))
                over = (max(column[0], pic[0]), max(column[1], pic[1]), min(column[2], pic[2]), min(column[3], pic[3]))
                w, _, pixels = shot
                total = menu = 0
                for yy in range(over[1], over[3], 4):
                    for xx in range(over[0], over[2], 4):
                        i = (yy * w + xx) * 3
                        total += 1
                        menu += all(abs(pixels[i + k] - MENU[k]) <= 6 for k in range(3))
                print("     menu over the picture: %d of %d sampled pixels" % (menu, total))
                check(total == 0 or menu >= total // 2, "the side menu is above the picture")

    out.send("DISEXT")
    code = None
    try:
        code = app.wait(LIMIT)
    except subprocess.TimeoutExpired:
        pass
    check(code == 0, "the session ended with exit code 0 (got %r)" % code)
finally:
    if app.poll() is None:
        app.kill()
        app.wait()
    if failures:
        print("---- host-app output ----")
        for l in out.lines()[-80:]:
            print(l[:300])
        print("---- viewer log ----")
        print(viewer_log()[-4000:])
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
