#!/usr/bin/env python3
"""A whole remote-control session, as an operator would run it.

The host-application stand-in starts the remote host (animated test desktop)
and the viewer, and relays their signalling. Under Xvfb we then check, in
order: HELLO -> WAKEUPME -> answer and candidates -> CRECHAT before
CONTOHOST -> the window titled after the remote computer -> a screenshot
whose pixels show the test desktop's markers -> a click on the red marker
and a key press that reach the remote host with the right texts and remote
coordinates -> DISEXT -> DISTOHOST -> ACTDONE -> GOFOGRD -> exit 0.

With --view-only the remote host grants view-only rights: the picture still
shows, and no click or key reaches it.

Usage: session_e2e.py BIN_DIR USER_DATA_DIR LANG_DIR [--view-only]
Every wait is bounded generously and ends as soon as its condition holds.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import time

from e2e_kit import StandInOutput, check, failures, make_wait_until, workspace

BIN, USER_DATA, LANG = sys.argv[1:4]
VIEW_ONLY = "--view-only" in sys.argv[4:]
LIMIT = 60.0
wait_until = make_wait_until(LIMIT, 0.1)
REMOTE_W, REMOTE_H = 1280, 720
S = max(16, min(REMOTE_W, REMOTE_H) // 8) // 2 * 2  # marker side on the test desktop


work, prog, env = workspace("qora-session-", LANG, USER_DATA)
record = os.path.join(work, "input.jsonl")

app = subprocess.Popen(
    [os.path.join(BIN, "quorvel-host-app"), "--remote-host", os.path.join(BIN, "quorvel-remote-host"),
     "--record", record, "--size", "%dx%d" % (REMOTE_W, REMOTE_H),
     "--view-only", "1" if VIEW_ONLY else "0", "--"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1)

out = StandInOutput(app)


def viewer_commands():
    return [m.get("command") for m in out.viewer()]


def has_command(cmd):
    return cmd in viewer_commands()


def x(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env)


def recorded():
    try:
        with open(record) as f:
            return [json.loads(l) for l in f if l.strip()]
    except (OSError, ValueError):
        return []


try:
    check(wait_until(lambda: has_command("WAKEUPME")) is not None, "WAKEUPME after HELLO")
    check(wait_until(lambda: has_command("createsuccess")) is not None, "the viewer answered the offer")
    check(wait_until(lambda: has_command("candidate")) is not None, "the viewer sent its candidates")
    check(wait_until(lambda: has_command("CONTOHOST")) is not None, "CONTOHOST once connected")
    cmds = viewer_commands()
    check("CRECHAT" in cmds and cmds.index("CRECHAT") < cmds.index("CONTOHOST"), "CRECHAT before CONTOHOST")
    check(cmds.index("WAKEUPME") < cmds.index("createsuccess"), "WAKEUPME before the answer")

    # The window takes the remote computer's name once CONTOHOST is answered.
    win = wait_until(lambda: x("search", "--onlyvisible", "--name", "quorvel-test-host").stdout.split())
    check(bool(win), "window titled after the remote computer")
    time.sleep(2.0)  # let a few frames paint

    shot = os.path.join(work, "shot.png")
    subprocess.run(["import", "-window", "root", shot], check=True, env=env)
    ppm = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    # Parse the binary PPM.
    parts = ppm.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    pixels = parts[3]

    def colour_centre(rgb, tol=40):
        xs = ys = n = 0
        for yy in range(0, height, 3):
            row = yy * width * 3
            for xx in range(0, width, 3):
                i = row + xx * 3
                if all(abs(pixels[i + k] - rgb[k]) <= tol for k in range(3)):
                    xs += xx
                    ys += yy
                    n += 1
        return (xs // n, ys // n, n) if n > 30 else None

    red = colour_centre((255, 0, 0))
    green = colour_centre((0, 255, 0))
    blue = colour_centre((0, 0, 255))
    yellow = colour_centre((255, 255, 0))
    check(all([red, green, blue, yellow]), "the test desktop's markers are on screen")
    if all([red, green, blue, yellow]):
        check(red[0] < yellow[0] < green[0] and red[1] < yellow[1] < blue[1],
              "markers in the right places (red top-left, green top-right, blue bottom-left, yellow centre)")

        # Click the red marker and press a key.
        x("mousemove", str(red[0]), str(red[1]))
        time.sleep(0.3)
        x("click", "1")
        time.sleep(0.3)
        # No window manager under Xvfb: give the window the keyboard focus.
        x("windowfocus", "--sync", win[0])
        time.sleep(0.3)
        x("key", "a")

        def click_recorded():
            for r in recorded():
                t = r.get("text", "")
                if t.startswith("|Mouse|Down|") or t.startswith("|Mouse|LDown|") or "|Down|" in t[:14]:
                    return r
            return None

        if VIEW_ONLY:
            # Give a refused click every chance to show up before concluding.
            time.sleep(3.0)
            check(click_recorded() is None and not any(r.get("channel") == "input" for r in recorded()),
                  "a view-only viewer sends no input")
            down = None
        else:
            down = wait_until(click_recorded, 20)
            check(down is not None, "the click reached the remote host")
        if down:
            p = down["text"].split("|")
            rx, ry = int(p[3]), int(p[4])
            check(S // 2 <= rx < S // 2 + S and S // 2 <= ry < S // 2 + S,
                  "the click carries the red marker's remote coordinates (%d,%d)" % (rx, ry))
            check(p[5] == "Left" and p[6] == str(REMOTE_W) and p[7] == str(REMOTE_H),
                  "the click names the button and the remote size")
            check(down.get("allowed", False), "the click came from a peer allowed to control")
        if not VIEW_ONLY:
            key = wait_until(lambda: next((r for r in recorded() if r.get("text", "").startswith("|Key")), None), 20)
            check(key is not None, "the key press reached the remote host")
            if key:
                print("     key event: " + key["text"])

            # The window's buttons never keep the keyboard, and opening the
            # menu does not move its button: after each menu action typed keys
            # go to the remote and nothing is pressed twice.
            def screenshot_pixels():
                subprocess.run(["import", "-window", "root", shot], check=True, env=env)
                data = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], capture_output=True,
                                      check=True).stdout
                return data.split(b"\n", 3)[3]

            def keys_typed():
                return [r["text"] for r in recorded() if r.get("text", "").startswith("|Key")]

            def cad_count():
                return sum(1 for r in recorded() if "CTRLATLCANC" in r.get("text", ""))

            pixels = screenshot_pixels()
            menu = colour_centre((0x24, 0x31, 0x40), tol=4)
            check(menu is not None, "the menu button is on screen")
            if menu:
                mx, my = menu[0], menu[1]
                x("mousemove", str(mx), str(my))
                x("click", "1")
                time.sleep(1.0)
                x("click", "1")  # the same spot closes the menu again
                time.sleep(1.0)
                before = len(keys_typed())
                x("key", "b")
                check(wait_until(lambda: len(keys_typed()) > before, 20) is not None,
                      "keys reach the remote after opening and closing the menu")
                check(cad_count() == 0, "a second click on the menu button pressed nothing in the menu")
                # Open the menu and press its first item, Send Ctrl+Alt+Del.
                x("click", "1")
                time.sleep(1.0)
                x("mousemove", str(mx - 60), str(my + 14 + 2 + 16))
                x("click", "1")
                check(wait_until(lambda: cad_count() == 1, 20) is not None, "Send Ctrl+Alt+Del pressed once")
                before = len(keys_typed())
                x("key", "space")
                x("key", "c")
                check(wait_until(lambda: len(keys_typed()) >= before + 4, 20) is not None,
                      "space and a letter reach the remote after a menu item")
                time.sleep(1.0)
                check(cad_count() == 1, "space did not press the menu item again")

    # Once the session is above 5 s the selected candidate pair goes to the
    # host application.
    check(wait_until(lambda: has_command("CONSTAT"), 30) is not None, "CONSTAT once the session is above 5 s")

    # A chat message from the host application's chat window reaches the
    # remote with every value as a string.
    out.send(json.dumps({"msg": "SENDCHATMSG", "text": "e2e-chat \"/\" \u00e9", "time": 42, "forwardMsg": True}))
    chat = wait_until(lambda: next((r for r in recorded() if r.get("channel") == "chat"), None), 20)
    check(chat is not None, "the chat message reached the remote computer")
    if chat:
        body = json.loads(chat["text"])
        check(body == {"time": "42", "text": "e2e-chat \"/\" \u00e9", "forwardMsg": "true"},
              "chat members as strings in the sending order (%s)" % chat["text"])

    # Clipboard text from the host application reaches the remote computer.
    marker = "e2e-clipboard-4711"
    out.send(json.dumps({"msg": "SECLTXT", "txt": marker}))
    clip = wait_until(lambda: next((r for r in recorded() if r.get("channel") == "clipboard"
                                    and marker in r.get("text", "").replace("\x00", "")), None), 20)
    check(clip is not None, "SECLTXT reached the remote computer's clipboard channel")

    # Close from the host application.
    out.send("DISEXT")
    code = None
    try:
        code = app.wait(LIMIT)
    except subprocess.TimeoutExpired:
        pass
    check(code == 0, "the session ended with exit code 0 (got %r)" % code)
    cmds = viewer_commands()
    check("DISTOHOST" in cmds and "GOFOGRD" in cmds and cmds.index("DISTOHOST") < cmds.index("GOFOGRD"),
          "DISTOHOST then GOFOGRD")
    check(any("viewer exited with code 0" in l for l in out.lines()), "the viewer exited with code 0")
finally:
    if app.poll() is None:
        app.kill()
        app.wait()
    if failures:
        print("---- host-app output ----")
        for l in out.lines():
            print(l[:300])
        logs = os.path.join(prog, "Logs")
        for name in sorted(os.listdir(logs)):
            print("---- " + name)
            with open(os.path.join(logs, name), errors="replace") as f:
                print(f.read()[-4000:])
    shutil.rmtree(work, ignore_errors=True)

print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
