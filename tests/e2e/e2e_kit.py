"""What the end-to-end scripts share: checks that collect failures, bounded
waits, the stand-in's output collected as it comes, and a private workspace (program data with the language files, temp,
desktop and runtime folders) with the environment that points the viewer,
the stand-in and the remote host at it."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def end_with_disext(out, app, limit, what="DISEXT"):
    """Asks the stand-in to end the session (DISEXT) and checks it exits 0;
    one that does not end within the limit is killed."""
    out.send("DISEXT")
    try:
        code = app.wait(limit)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
        code = None
    check(code == 0, "%s: exit code 0 (got %s)" % (what, code))
    return code


def stop_stand_in(app, out, tail=60):
    """Ends a stand-in a failed run left running and, after failures, shows
    its last output lines (cut to 300 characters each)."""
    if app.poll() is None:
        app.kill()
        app.wait()
    if failures:
        print("\n".join(l[:300] for l in out.lines()[-tail:]))


def log_text(prog):
    """Every log file the viewer wrote under the workspace's program data, in name order."""
    text = ""
    folder = os.path.join(prog, "Logs")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), errors="replace") as f:
            text += f.read()
    return text


def make_wait_until(default_limit, default_step=0.1):
    """A wait that polls pred until it returns something true, or gives up
    (None) after the limit; it ends as soon as the condition holds."""
    def wait_until(pred, limit=default_limit, step=default_step):
        end = time.time() + limit
        while time.time() < end:
            value = pred()
            if value:
                return value
            time.sleep(step)
        return None
    return wait_until


def workspace(prefix, lang_dir, user_data, extra_dirs=()):
    """A fresh folder tree for one run; returns (root, program data, env)."""
    work = tempfile.mkdtemp(prefix=prefix)
    prog = os.path.join(work, "programdata")
    os.makedirs(os.path.join(prog, "Logs"))
    shutil.copytree(lang_dir, os.path.join(prog, "Lang"))
    for d in ("temp", "desktop", "runtime", *extra_dirs):
        os.makedirs(os.path.join(work, d))
    os.chmod(os.path.join(work, "runtime"), 0o700)
    env = dict(os.environ)
    env.update({
        "QORA_PROGRAM_DATA_DIR": prog,
        "QORA_USER_DATA_DIR": user_data,
        "QORA_TEMP_DIR": os.path.join(work, "temp"),
        "QORA_DESKTOP_DIR": os.path.join(work, "desktop"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        "QORA_ICE_LOCAL_ADDRESSES": env.get("QORA_ICE_LOCAL_ADDRESSES", "127.0.0.1"),
        "QORA_AUDIO_OUTPUT": "null",
    })
    return work, prog, env


class StandInOutput:
    """The host-application stand-in's output lines, read by a thread as they
    come: "viewer> " lines carry the viewer's pipe messages (JSON), "remote> "
    lines the remote host's records. Lines for the stand-in go to its stdin."""

    def __init__(self, proc):
        self._proc = proc
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            with self._lock:
                self._lines.append(line.rstrip("\n"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def messages(self, prefix):
        out = []
        for line in self.lines():
            if line.startswith(prefix):
                try:
                    out.append(json.loads(line[len(prefix):]))
                except ValueError:
                    pass
        return out

    def viewer(self, command=None):
        """The viewer's pipe messages, or those of one command."""
        return [m for m in self.messages("viewer> ") if command is None or m.get("command") == command]

    def remote_events(self, what):
        return [m for m in self.messages("remote> ") if m.get("type") == "event" and m.get("what") == what]

    def send(self, line):
        self._proc.stdin.write(line + "\n")
        self._proc.stdin.flush()

    def remote(self, obj):
        """An action for the remote host, through the stand-in."""
        self.send("REMOTE " + json.dumps(obj))
