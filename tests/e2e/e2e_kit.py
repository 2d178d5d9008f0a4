"""What the end-to-end scripts share: checks that collect failures, bounded
waits, and a private workspace (program data with the language files, temp,
desktop and runtime folders) with the environment that points the viewer,
the stand-in and the remote host at it."""
import os
import shutil
import tempfile
import time

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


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
