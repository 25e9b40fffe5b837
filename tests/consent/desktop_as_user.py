#!/usr/bin/env python3
"""The real window in a real desktop, run by a normal user beside the private
system bus and polkitd of private_system.sh, which runs this as root: for a
user whom polkit answers yes and one it answers no, a process of a third user
is started here, and the desktop tests of consent (test_window.py
ConsentTest) run as the user.

    desktop_as_user.py PROGRAM SLEEPER SHOTDIR
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OWNER = 61010
CALLERS = {"yes": 61011, "no": 61012}  # lp-yes, lp-no: see consent_rules.js


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def start_target(sleeper, name):
    """A sleeper of the owner under a name of its own, once it has set up."""
    folder = tempfile.mkdtemp(prefix="lp-consent-target-")
    os.chmod(folder, 0o755)
    path = os.path.join(folder, name)
    shutil.copy(sleeper, path)
    os.chmod(path, 0o755)
    ready_r, ready_w = os.pipe()
    proc = subprocess.Popen([*as_user(OWNER), path, "1", str(ready_w)], pass_fds=(ready_w,))
    os.close(ready_w)
    readable, _, _ = select.select([ready_r], [], [], 120)
    ok = bool(readable) and os.read(ready_r, 1) == b"r"
    os.close(ready_r)
    if not ok:
        proc.kill()
        raise RuntimeError("the target did not start")
    return proc, folder


def main():
    program, sleeper, shots = sys.argv[1:4]
    # As root, while still allowed to: the users below could not come back to
    # the normal class from a nice value the runner was started with.
    os.setpriority(os.PRIO_PROCESS, 0, 0)
    failed = False
    for answer, uid in CALLERS.items():
        name = "lp-other-user"  # whole in the kernel's 15 bytes: its path is not this user's to read
        target, folder = start_target(sleeper, name)
        home = tempfile.mkdtemp(prefix="lp-consent-home-")
        os.chown(home, uid, uid)
        env = dict(os.environ, HOME=home, LP_CONSENT_ANSWER=answer, LP_CONSENT_OTHER_PID=str(target.pid),
                   LP_CONSENT_OTHER_NAME=name)
        for key in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        print("--- the window as lp-%s" % answer, flush=True)
        run = subprocess.run([*as_user(uid), "dbus-run-session", "--", "/usr/bin/python3",
                              os.path.join(HERE, "..", "e2e", "test_window.py"), program, sleeper, shots,
                              "ConsentTest"], env=env)
        failed |= run.returncode != 0
        # What the window did to the target, seen from outside as well.
        try:
            code = target.wait(timeout=10 if answer == "yes" else 0.1)
        except subprocess.TimeoutExpired:
            code = None
        if answer == "yes" and code != -9:
            print("the target was not ended by SIGKILL: %r" % code)
            failed = True
        if answer == "no" and code is not None:
            print("the target ended without consent: %r" % code)
            failed = True
        if target.poll() is None:
            target.kill()
        target.wait()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
