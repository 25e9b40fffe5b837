#!/usr/bin/env python3
"""The program on Wayland: in a real compositor (weston, nested in an Xvfb of
its own, where xdotool drives its pointer as a person would), and with
Wayland displays that cannot be opened.

    python3 tests/e2e/test_wayland.py PROGRAM
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from desktop import Desktop, wait_until

PROGRAM = None
BACKGROUND = (0x10, 0x20, 0x30)
WESTON_INI = """[core]
idle-time=0
[shell]
background-color=0xff102030
panel-position=none
locking=false
animation=none
startup-animation=none
"""


class Weston:
    """weston inside an X display, its output filling that display's screen."""

    def __init__(self, x_env, size, shell=None):
        self.x_env = x_env
        self.size = size
        self.shell = shell

    def __enter__(self):
        # weston itself, not the program, has at times never painted its
        # shell (seen twice, once on CI: the shell launched, nothing drawn in
        # five minutes): a second weston is started before the test gives up.
        told = []
        for attempt in (1, 2):
            said = self.start()
            if said is None:
                return self
            told.append("attempt %d: %s" % (attempt, said))
        raise RuntimeError("weston did not start:\n" + "\n".join(told))

    def start(self):
        """Starts weston and waits until its shell has painted: None then,
        else what went wrong, with weston's own output."""
        self.runtime = tempfile.mkdtemp(prefix="lp-wl-")
        os.chmod(self.runtime, 0o700)
        ini = os.path.join(self.runtime, "weston.ini")
        with open(ini, "w") as f:
            f.write(WESTON_INI.replace("[core]\n", "[core]\nshell=%s\n" % self.shell) if self.shell else WESTON_INI)
        self.socket = "lp-wayland-test"
        self.log = open(os.path.join(self.runtime, "weston.log"), "w+")
        env = dict(self.x_env, XDG_RUNTIME_DIR=self.runtime)
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--width=%d" % self.size[0],
             "--height=%d" % self.size[1], "--socket=" + self.socket, "--config=" + ini, "--idle-time=0"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        # Ready once its shell has painted the background. Weston draws its
        # pointer where the X pointer last was, at a corner as often as at the
        # middle: two points far apart are looked at, which one sprite cannot
        # both cover. It may also end: then there is nothing to wait for, and
        # what it said tells why.
        seen = []
        def painted():
            seen[:] = [self.at(5, 5), self.at(self.size[0] - 6, self.size[1] // 3)]
            return self.proc.poll() is not None or BACKGROUND in seen
        if wait_until(painted, timeout=150, step=0.2) and self.proc.poll() is None:
            return None
        state = "still starting" if self.proc.poll() is None else "ended with %s" % self.proc.returncode
        clients = subprocess.run(["ps", "-o", "pid,stat,wchan:20,args", "--ppid", str(self.proc.pid)],
                                 capture_output=True, text=True).stdout
        said = "%s, the screen at two points %r; its clients:\n%s%s" % (state, seen, clients,
                                                                 self.weston_said())  # before the log is closed
        self.__exit__()
        return said

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def weston_said(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()[-2000:]

    def env(self, **extra):
        """A client's environment: Wayland only, unless extra says otherwise."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        env.update(extra)
        return env

    def shot(self):
        """The screen as rows of (r, g, b)."""
        raw = subprocess.run(["import", "-window", "root", "-crop", self.area(), "-depth", "8", "rgb:-"],
                             env=self.x_env, capture_output=True).stdout
        w, h = self.size
        if len(raw) != w * h * 3:
            return None
        return [[tuple(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]

    def area(self):
        """weston's output on the X screen, which is larger by a margin."""
        return "%dx%d+0+0" % self.size

    def box(self, away_from):
        """The bounding box (left, top, right, bottom) of what is not
        background on the screen, the pointer's sprite around away_from left
        out; None where there is nothing. ImageMagick finds it, in one pass
        over the screen: the pixels are never walked here."""
        raw = subprocess.run(["import", "-window", "root", "-crop", self.area(), "+repage", "ppm:-"],
                             env=self.x_env, capture_output=True).stdout
        if not raw:
            return None
        px, py = away_from
        background = "#%02x%02x%02x" % BACKGROUND
        out = subprocess.run(["convert", "ppm:-", "-fill", background, "-draw",
                              "rectangle %d,%d %d,%d" % (px - 47, py - 47, px + 47, py + 47),
                              "-bordercolor", background, "-border", "1", "-format", "%@", "info:"],
                             input=raw, capture_output=True, text=False).stdout.decode()
        m = re.fullmatch(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out.strip())
        if not m:
            return None
        w, h, x, y = map(int, m.groups())
        if w == 0 or h == 0:
            return None  # nothing but background
        return x - 1, y - 1, x - 1 + w - 1, y - 1 + h - 1

    def at(self, x, y):
        out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                             env=self.x_env, capture_output=True).stdout
        return tuple(out[:3]) if len(out) >= 3 else None

    def pointer(self, *args):
        subprocess.run(["xdotool", *args], env=self.x_env, check=True)


def window_box(rows, away_from):
    """The bounding box of what is not background, leaving out the pointer's
    sprite around away_from."""
    px, py = away_from
    xs, ys = [], []
    for y, row in enumerate(rows):
        for x, c in enumerate(row):
            if c != BACKGROUND and not (abs(x - px) < 48 and abs(y - py) < 48):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys)


class OnWeston(unittest.TestCase):
    SIZE = (900, 700)
    SHELL = None
    MARGIN = 64  # of the X screen beyond weston's output, for the pointer to leave it by

    def setUp(self):
        self.x = Desktop(self.SIZE[0] + self.MARGIN, self.SIZE[1] + self.MARGIN, window_manager=False).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.weston = Weston(self.x.env, self.SIZE, self.SHELL).__enter__()
        self.addCleanup(self.weston.__exit__)
        self.park = (self.SIZE[0] - 2, self.SIZE[1] - 2)
        # Nothing but the background until the program starts: the pointer's
        # sprite has followed to its park, away from where windows appear.
        # Weston misses at times the X pointer's being in its window from
        # the start (1 start in 12 here), takes no move for its own, and
        # draws its sprite on at the corner it started in: the X screen is
        # larger than weston's output, and the pointer leaves it and comes
        # back in until the sprite follows.
        outside = (self.SIZE[0] + self.MARGIN // 2, self.SIZE[1] + self.MARGIN // 2)

        def parked():
            self.weston.pointer("mousemove", *map(str, outside))
            self.weston.pointer("mousemove", *map(str, self.park))
            return self.weston.box(self.park) is None
        self.assertTrue(wait_until(parked, timeout=120, step=0.2),
                        "weston's pointer never followed to the corner: the screen shows %r"
                        % (self.weston.box(self.park),))

    def start(self, **env):
        out = open(os.path.join(self.weston.runtime, "program.out"), "w+")
        p = subprocess.Popen([PROGRAM], env=self.weston.env(**env), stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.addCleanup(lambda: (p.poll() is None and os.killpg(p.pid, 9), p.wait(), out.close()))
        p.out = out
        return p

    def said(self, p):
        p.out.flush()
        with open(p.out.name, errors="replace") as f:
            return f.read()[-2000:]

    def window(self, p, pointer=None):
        """The window's box on the screen, once it is painted and still; the
        pointer's sprite (at pointer, or parked) left out."""
        last = [None]

        def settled():
            box = self.weston.box(pointer or self.park)
            ok = box is not None and box == last[0] and box[2] - box[0] > 200
            last[0] = box
            return box if ok else None
        box = wait_until(settled, timeout=300, step=0.3)
        self.assertIsNotNone(box, "no window appeared; the program %s and wrote: %s; weston: %s" % (
            "runs" if p.poll() is None else "ended %r" % p.returncode, self.said(p), self.weston.weston_said()))
        return box

    def window_and_screen(self, p):
        """The settled window's box, and the screen as rows of pixels."""
        box = self.window(p)
        rows = self.weston.shot()
        self.assertEqual(window_box(rows, self.park), box, "the window moved after it had settled")
        return box, rows

    def caption(self, box, rows):
        """The caption's row band and its colour: the run of one colour under the top edge."""
        left, top, right, _ = box
        colour = rows[top + 6][left + 60]
        y = top + 6
        while rows[y - 1][left + 60] == colour:
            y -= 1
        bottom = top + 6
        while rows[bottom + 1][left + 60] == colour:
            bottom += 1
        return y, bottom, colour

    def buttons(self, box, rows):
        """The caption's buttons from the right: (left, right) of each run that
        is not the caption's colour, up to the title."""
        left, _, right, _ = box
        y0, y1, colour = self.caption(box, rows)
        mid = (y0 + y1) // 2
        runs, x = [], right - 3
        while x > left + (right - left) // 2:
            if rows[mid][x] != colour:
                end = x
                while rows[mid][x] != colour and x > left:
                    x -= 1
                runs.append((x + 1, end))
            x -= 1
        return runs, (y0 + y1) // 2

    def test_its_own_frame_offers_minimise_and_close_and_no_maximise(self):
        p = self.start()
        (box, rows) = self.window_and_screen(p)
        runs, mid = self.buttons(box, rows)
        self.assertEqual(len(runs), 2, "the caption's buttons, from the right: %r" % runs)
        close, minimise = runs
        # A double click on the caption maximises nothing: the window stays as it is.
        title = (box[0] + 80, mid)
        self.weston.pointer("mousemove", *map(str, title), "click", "--repeat", "2", "1")
        self.weston.pointer("mousemove", *map(str, self.park))
        self.assertEqual(self.window(p), box)
        self.assertIsNone(p.poll(), "the program ended: " + self.said(p))
        # Dragged by its caption to the top-left corner, the window moves: the
        # frame is the window's.
        dx, dy = 20 - box[0], 20 - box[1]
        self.weston.pointer("mousemove", *map(str, title), "mousedown", "1")
        # The compositor takes the window along once the program has asked it
        # to (on the press): until then the pointer's moves move nothing.
        nudge = iter(range(1, 10 ** 6))

        def follows():
            d = 10 + next(nudge) % 2 * 10
            self.weston.pointer("mousemove", str(title[0] + d), str(title[1] + d))
            return self.window(p, (title[0] + d, title[1] + d)) != box
        self.assertTrue(wait_until(follows, timeout=120, step=0.2), "the caption does not move the window")
        to = (title[0] + dx, title[1] + dy)
        self.weston.pointer("mousemove", *map(str, to))
        expected = (20, 20, box[2] + dx, box[3] + dy)
        self.assertTrue(wait_until(lambda: self.window(p, to) == expected, timeout=120, step=0.2),
                        "the window did not follow the caption to the corner: %r, not %r" % (
                            self.window(p, to), expected))
        self.weston.pointer("mouseup", "1", "mousemove", *map(str, self.park))
        self.assertEqual(self.window(p), expected)
        # Its close box closes it, as the Close button would.
        self.weston.pointer("mousemove", str((close[0] + close[1]) // 2 + dx), str(mid + dy), "click", "1")
        self.assertTrue(wait_until(lambda: p.poll() is not None, timeout=120), "the close box did not close it")
        self.assertEqual(p.returncode, 0, self.said(p))

    def test_chosen_wayland_wears_the_same_frame(self):
        p = self.start(QT_QPA_PLATFORM="wayland")
        (box, rows) = self.window_and_screen(p)
        self.assertEqual(len(self.buttons(box, rows)[0]), 2)

    def test_with_an_x_display_too_it_opens_there(self):
        # A Wayland desktop that runs XWayland: the compositor frames the X window.
        p = self.start(DISPLAY=self.x.env["DISPLAY"])
        self.assertTrue(wait_until(lambda: self.x.run_out(
            ["xdotool", "search", "--onlyvisible", "--name", "^List Processes$"]).strip(), timeout=300),
            "no X window: " + self.said(p))

    def test_a_platform_that_fails_to_start_ends_with_status_1(self):
        p = self.start(QT_QPA_PLATFORM="wayland-no-such-integration")
        self.assertTrue(wait_until(lambda: p.poll() is not None, timeout=120))
        self.assertEqual(p.returncode, 1, self.said(p))
        self.assertIn("cannot open the display", self.said(p))


class OnAKiosk(OnWeston):
    """weston's kiosk shell makes every window full-screen, unasked."""
    SHELL = "kiosk-shell.so"

    def test_a_full_screen_it_did_not_ask_for_neither_ends_nor_stretches_it(self):
        p = self.start()
        (box, rows) = self.window_and_screen(p)
        self.assertIsNone(p.poll(), "the program ended: " + self.said(p))
        # It keeps its size, in the middle of the screen.
        self.assertLess(box[2] - box[0], self.SIZE[0] - 100)
        self.assertLess(box[3] - box[1], self.SIZE[1] - 100)
        # And closes from the keyboard, as any window does.
        self.weston.pointer("key", "alt+F4")
        self.assertTrue(wait_until(lambda: p.poll() is not None, timeout=120), "Alt+F4 did not close it")
        self.assertEqual(p.returncode, 0, self.said(p))

    # The framed cases above are the desktop shell's.
    test_its_own_frame_offers_minimise_and_close_and_no_maximise = None
    test_chosen_wayland_wears_the_same_frame = None
    test_with_an_x_display_too_it_opens_there = None
    test_a_platform_that_fails_to_start_ends_with_status_1 = None


class WithoutAWaylandDisplay(unittest.TestCase):
    def test_a_display_that_cannot_be_opened_ends_with_status_1_and_says_which(self):
        runtime = tempfile.mkdtemp(prefix="lp-wl-")
        self.addCleanup(shutil.rmtree, runtime, True)
        base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        base.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="lp-stale-0")
        for env in ({}, {"QT_QPA_PLATFORM": "wayland"}):
            with self.subTest(env=env):
                r = subprocess.run([PROGRAM], env=dict(base, **env), capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn('cannot open the display "lp-stale-0" (Wayland)', r.stderr)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
