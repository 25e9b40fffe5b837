#!/usr/bin/env python3
"""A real desktop for end-to-end tests and for ./run without a display: an Xvfb
server of its own with openbox, the program in it, and xdotool to drive it as a
person would.

    python3 tests/e2e/desktop.py screenshot PROGRAM OUT.png
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def wait_until(cond, timeout=60.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        time.sleep(step)
    return cond()


class Desktop:
    def __init__(self, width=1024, height=768, window_manager=True):
        self.size = (width, height)
        self.procs = []
        self.window_manager = window_manager
        self.wm = None

    def __enter__(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
             "-nolisten", "tcp", "-dpi", "96"], pass_fds=(w,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=tempfile.mkdtemp(prefix="lp-xdg-"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.outputs = tempfile.mkdtemp(prefix="lp-desktop-out-")
        if not self.window_manager:
            return self
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # openbox is ready once it has claimed the screen for its check window.
        if not wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run_out(["xprop", "-root"]),
                          timeout=300):
            self.__exit__(None, None, None)
            raise RuntimeError("openbox did not take the screen")
        # It claims the screen before it manages windows: a window mapped in
        # between stays unmapped for good. It is ready once it frames one.
        if not wait_until(self.frames_a_probe, timeout=300, step=0):
            self.__exit__(None, None, None)
            raise RuntimeError("openbox never managed a window")
        return self

    def frames_a_probe(self):
        probe = subprocess.Popen(["xmessage", "-name", "lp-desktop-probe", "probe"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return wait_until(lambda: self.run_out(["xdotool", "search", "--onlyvisible", "--classname",
                                                    "^lp-desktop-probe$"]).strip(), timeout=10)
        finally:
            probe.kill()
            probe.wait()

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for p in self.procs:
            p.output.close()
        shutil.rmtree(getattr(self, "outputs", ""), ignore_errors=True)
        if self.wm:
            self.wm.kill()
            self.wm.wait()
        self.xvfb.kill()
        self.xvfb.wait()

    def run_out(self, args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True).stdout

    def start(self, program, extra_env=None, prefix=()):
        """Starts program; what it writes goes to a file (a pipe nobody reads
        would stop it once full), read back by said()."""
        env = dict(self.env, **(extra_env or {}))
        out = open(os.path.join(self.outputs, "%d.out" % len(self.procs)), "w+")
        p = subprocess.Popen([*prefix, program], env=env, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        p.output = out
        self.procs.append(p)
        return p

    def said(self, p, most=2000):
        """The last of what a started program wrote."""
        p.output.flush()
        with open(p.output.name, errors="replace") as f:
            return f.read()[-most:]

    def why_no_window(self, p):
        """What a test says when p's window did not appear."""
        state = "still runs" if p.poll() is None else "ended with %r" % p.returncode
        mapped = self.run_out(["xdotool", "search", "--pid", str(p.pid)]).split()
        return "the program %s; windows of it, mapped or not: %s; it wrote: %s" % (
            state, mapped or "none", self.said(p) or "nothing")

    def find_window(self, title, timeout=300.0):
        # Generous: a first start on a loaded machine takes its time; found, it returns at once.
        def look():
            out = self.run_out(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"])
            ids = out.split()
            return ids[0] if ids else None
        return wait_until(look, timeout)

    def geometry(self, window):
        """The client area's absolute position and size, and the frame extents."""
        info = self.run_out(["xwininfo", "-id", window])
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        extents = self.run_out(["xprop", "-id", window, "_NET_FRAME_EXTENTS"])
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", extents)
        left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
                "width": get("Width"), "height": get("Height"),
                "frame_left": left, "frame_top": top, "frame_right": right, "frame_bottom": bottom}

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True)

    def key(self, *keys):
        for k in keys:
            self.xdotool("key", "--clearmodifiers", k)

    def click(self, window, x, y, button=1):
        """Clicks at (x, y) in the window's client area."""
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        self.xdotool("click", str(button))

    def wait_painted(self, window, timeout=120.0):
        """Waits until the window shows a picture that two captures in a row
        agree on, and that is more than one colour: painted, and not mid-paint."""
        last = [None]

        def settled():
            shot = subprocess.run(["import", "-window", window, "ppm:-"], env=self.env, capture_output=True).stdout
            pixels = shot.split(b"\n", 3)[-1] if shot else b""
            same = shot and shot == last[0] and len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))) > 1
            last[0] = shot
            return same

        return wait_until(settled, timeout=timeout, step=0.1)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def click_close_box(self, window):
        """Clicks the close box at the right end of the window manager's title bar."""
        g = self.geometry(window)
        x = g["x"] + g["width"] - 8
        y = g["y"] - g["frame_top"] // 2
        self.xdotool("mousemove", str(x), str(y))
        self.xdotool("click", "1")


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "screenshot":
        print(__doc__)
        return 2
    program, out = sys.argv[2], sys.argv[3]
    with Desktop() as d:
        p = d.start(program)
        window = d.find_window("List Processes")
        if not window:
            print("the window did not appear", file=sys.stderr)
            return 1
        d.wait_painted(window)
        # The window as the user sees it, in its frame; not the whole screen.
        subprocess.run(["import", "-frame", "-window", window, out], env=d.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.send_signal(signal.SIGTERM)
    return 0


if __name__ == "__main__":
    sys.exit(main())
