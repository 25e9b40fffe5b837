#!/usr/bin/env python3
"""End-to-end tests of the real listprocesses in a real X server, driven with
xdotool as a person would and read through AT-SPI as a screen reader would.

    dbus-run-session -- /usr/bin/python3 test_window.py PROGRAM SLEEPER SHOTDIR
"""
import json
import os
import random
import re
import select
import shutil
import sys
import tempfile
import threading
import time
import unittest
import subprocess

import a11y
from desktop import Desktop, wait_until

PROGRAM = SLEEPER = SHOTS = None


class Child:
    """A sleeper copy under a distinctive name, started and ended by this test
    by its PID. It writes nothing, and holds none of the runner's pipes: one
    left behind by a failed test must not keep ctest waiting for its output."""

    def __init__(self, name, prefix=()):
        self.dir = tempfile.mkdtemp(prefix="lp-e2e-")
        os.chmod(self.dir, 0o755)
        path = os.path.join(self.dir, name)
        shutil.copy(SLEEPER, path)
        # The sleeper takes the normal class first, whatever this test's own,
        # and says so through the pipe once its set-up is over.
        self.ready_r, ready_w = os.pipe()
        self.proc = subprocess.Popen([*prefix, path, "1", str(ready_w)], pass_fds=(ready_w,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(ready_w)
        self.pid = self.proc.pid

    def wait_ready(self):
        """True once the child has set itself up."""
        try:
            readable, _, _ = select.select([self.ready_r], [], [], 60)
            return bool(readable) and os.read(self.ready_r, 1) == b"r"
        finally:
            os.close(self.ready_r)

    def nice(self):
        try:
            return os.getpriority(os.PRIO_PROCESS, self.pid)
        except OSError:
            return None

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Churner:
    """Keeps about `alive` short-lived processes of its own starting and ending,
    as on a busy machine, so that lines move between two snapshots. It ends and
    reaps exactly the processes it started, and notes any of them whose nice
    value something changed: no command may reach them."""

    def __init__(self, alive=30, longest=2.0):
        self.alive, self.longest = alive, longest
        self.nice = os.getpriority(os.PRIO_PROCESS, 0)  # what each of them inherits
        self.procs = []
        self.reniced = []
        self.started = 0
        self.ended = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()

    def run(self):
        rng = random.Random(os.getpid())
        while not self.stop.is_set():
            still = []
            for p in self.procs:
                try:
                    if os.getpriority(os.PRIO_PROCESS, p.pid) != self.nice:  # not reaped yet: still its PID
                        self.reniced.append(p.pid)
                except OSError:
                    pass
                if p.poll() is None:
                    still.append(p)
                else:
                    self.ended += 1
            self.procs = still
            while len(self.procs) < self.alive:
                self.procs.append(subprocess.Popen(["sleep", "%.3f" % rng.uniform(0.01, self.longest)],
                                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
                self.started += 1
            time.sleep(0.01)


class DesktopCase(unittest.TestCase):
    """A desktop for the tests of a class, as a person's session lasts, and for
    each test a churner and the program in it."""

    screen = (1024, 768)

    @classmethod
    def setUpClass(cls):
        # One X server for the class: the accessibility bus lives as long as the
        # display it was started for, and a new display for every test made it
        # come and go under the programs that were registering with it.
        cls.desktop = Desktop(*cls.screen).__enter__()
        os.environ.update({k: v for k, v in cls.desktop.env.items() if k in ("DISPLAY",)})

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def setUp(self):
        self.churn = Churner().__enter__()  # every test runs on a busy machine
        self.children = []
        self.prog = None

    def tearDown(self):
        if self.prog is not None and self.prog.poll() is None:
            self.prog.kill()
            self.prog.wait()
        for c in self.children:
            c.end()
        self.churn.__exit__(None, None, None)
        self.assertEqual(self.churn.reniced, [], "a command reached a process the user never chose")

    def launch(self, env=None, prefix=()):
        self.prog = self.desktop.start(PROGRAM, dict({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}, **(env or {})), prefix)
        self.window = self.desktop.find_window("List Processes")
        self.assertIsNotNone(self.window, "the window did not appear: " + self.desktop.why_no_window(self.prog))
        self.app = a11y.application(self.prog.pid)
        self.assertIsNotNone(self.app, "the window is not readable by a screen reader")
        wait_until(lambda: a11y.line_count(self.app) > 0, timeout=120)
        # Keys go to the focused window: a person types once the window has it.
        lst = a11y.the_list(self.app)
        self.assertTrue(wait_until(lambda: a11y.is_focused(lst), timeout=120), "the window never took the focus")

    def child(self, name, prefix=(), normal=True):
        """A child of this test, ended with the test whatever happens. With
        normal, the test needs it at the normal class: a runner started under
        nice can give that only to children of its own user (root's); where
        it cannot, the test is skipped and says why."""
        c = Child(name, prefix)
        self.children.append(c)  # registered the moment it exists
        self.assertTrue(c.wait_ready(), "the child did not set itself up")
        if normal and c.nice() != 0:
            self.skipTest("the child keeps nice %s, not 0: this test runs under nice and may not lower it"
                          % c.nice())
        return c

    def churn_moves_on(self, count=5):
        """Waits until `count` more of the churn's processes have ended, most of
        them started before now: lines above a process listed now move up."""
        target = self.churn.ended + count
        self.assertTrue(wait_until(lambda: self.churn.ended >= target, timeout=120), "the churn stood still")

    def wait_exit(self):
        try:
            return self.prog.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")

    def after_command(self, said):
        """Waits until the command a key gave has run to its end, the list
        rebuilt. Input that comes while it runs is dropped, so a Tab that moves
        the focus shows that the window takes input again; a Tab dropped is
        given again. The focus lands a control or two further on."""
        start = a11y.focused(self.app)
        self.assertIsNotNone(start, "no control has the focus")
        name = (start.getRoleName(), start.name)
        moved = lambda: (lambda f: f is not None and (f.getRoleName(), f.name) != name)(a11y.focused(self.app))
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            self.desktop.key("Tab")
            if wait_until(moved, timeout=5):
                return
        self.fail("the window took no input after the command (%s)" % said)

    def select_by_name(self, name, pid):
        """Moves the selection with the keyboard to the line of name, and checks
        that the panel shows pid before anything acts on it."""
        indices = a11y.indices_of(self.app, name)
        self.assertTrue(indices, "%s is not listed" % name)
        for index in indices:  # names may repeat
            self.desktop.xdotool("key", "--clearmodifiers", "Home", *(["Down"] * index))
            if wait_until(lambda: a11y.value_label(self.app, "Process ID") == str(pid), timeout=15):
                return
        self.fail("no line of %s shows PID %d" % (name, pid))

    def visible_windows(self):
        out = self.desktop.run_out(["xdotool", "search", "--onlyvisible", "--pid", str(self.prog.pid)])
        return out.split()


class WindowTest(DesktopCase):
    def test_window_appears_as_designed(self):
        self.launch()
        g = self.desktop.geometry(self.window)
        self.assertEqual((g["width"], g["height"]), (543, 314))
        self.assertEqual((g["x"] - g["frame_left"], g["y"] - g["frame_top"]), (189, 105))
        lst = a11y.find(self.app, "list", "Process executable name")
        self.assertTrue(wait_until(lambda: a11y.is_focused(lst)), "the keyboard focus is not in the list")
        lowest = min(int(d) for d in os.listdir("/proc") if d.isdigit())
        self.assertEqual(a11y.value_label(self.app, "Process ID"), str(lowest))
        self.assertTrue(a11y.is_selected(self.app, 0))
        self.assertTrue(self.desktop.wait_painted(self.window), "the window never settled on a picture")
        self.desktop.screenshot(os.path.join(SHOTS, "e2e-window.png"))

    def test_no_frame_offers_to_maximise(self):
        self.launch()
        # What the window asks of any X window manager: it moves, minimises and
        # closes, and wears a title, a menu and a minimise button; no resize,
        # no maximise (Motif's bits: functions 2 resize, 16 maximise;
        # decorations 4 resize handles, 64 maximise).
        hints = self.desktop.run_out(["xprop", "-id", self.window, "_MOTIF_WM_HINTS"])
        m = re.search(r"=\s*(\d+|0x[0-9a-f]+),\s*(\d+|0x[0-9a-f]+),\s*(\d+|0x[0-9a-f]+)", hints)
        self.assertIsNotNone(m, "the window sets no Motif hints: " + hints)
        flags, functions, decorations = (int(v, 0) for v in m.groups())
        self.assertEqual(flags & 3, 3, "the hints name neither functions nor decorations: " + hints)
        self.assertEqual(functions & (1 | 2 | 16), 0, "the window offers to resize or maximise: " + hints)
        self.assertEqual(decorations & (1 | 4 | 64), 0, "the window asks for a maximise button: " + hints)
        # What openbox made of it: no maximise among the window's actions.
        actions = self.desktop.run_out(["xprop", "-id", self.window, "_NET_WM_ALLOWED_ACTIONS"])
        self.assertIn("_NET_WM_ACTION_MINIMIZE", actions, "openbox listed no actions: " + actions)
        self.assertNotIn("MAXIMIZE", actions)

    def test_a_new_child_appears_after_alt_r(self):
        self.launch()
        name = "lp-e2e-new-%d" % os.getpid()
        self.assertIsNone(a11y.last_index_of(self.app, name))
        self.child(name)
        self.desktop.key("alt+r")
        self.assertTrue(wait_until(lambda: a11y.last_index_of(self.app, name) is not None), "the child is not listed")

    def test_end_selects_the_last_line_and_shows_it(self):
        c = self.child("lp-e2e-last")  # started before the program: listed, near the end
        self.launch()
        self.assertIsNotNone(a11y.last_index_of(self.app, "lp-e2e-last"))
        self.desktop.key("End")
        last = a11y.line_count(self.app) - 1
        self.assertTrue(wait_until(lambda: a11y.is_selected(self.app, last)))
        self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") not in (None, "1")))
        self.desktop.key("Home")
        self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") == "1"))

    def test_kill_by_keyboard_ends_the_child_and_the_program_goes_on(self):
        self.launch()
        c = self.child("lp-e2e-victim")
        self.desktop.key("alt+r")
        self.assertTrue(wait_until(lambda: a11y.last_index_of(self.app, "lp-e2e-victim") is not None))
        self.desktop.key("End")
        if a11y.value_label(self.app, "Process ID") != str(c.pid):
            self.select_by_name("lp-e2e-victim", c.pid)
        self.desktop.key("alt+k")
        self.assertTrue(wait_until(lambda: c.proc.poll() is not None), "the child still runs")
        self.assertEqual(c.proc.returncode, -9)
        self.assertIsNone(self.prog.poll(), "the program ended")

    def test_priority_by_keyboard_renices_the_child_every_step(self):
        c = self.child("lp-e2e-nice")
        self.churn_moves_on()  # some of the churn started before the child ends after it: its line moves up
        self.launch()
        self.select_by_name("lp-e2e-nice", c.pid)
        self.desktop.key("Tab")
        combo = a11y.find(self.app, "combo box")
        self.assertTrue(wait_until(lambda: a11y.is_focused(combo)), "Tab from the list does not reach the combo box")
        # Normal to Low, back to Normal, to High, back to Normal: each step a rebuild on a changing table.
        for key, nice in (("Up", 19), ("Down", 0), ("Down", -10), ("Up", 0)):
            self.assertEqual(a11y.value_label(self.app, "Process ID"), str(c.pid), "before " + key)
            self.desktop.key(key)
            self.assertTrue(wait_until(lambda: os.getpriority(os.PRIO_PROCESS, c.pid) == nice), key)
            self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") == str(c.pid)),
                            "the selection left the child after " + key)
            self.churn_moves_on(2)  # lines above it end before the next step
        self.assertGreater(self.churn.started, 30, "the machine was not busy")

    def test_a_refused_kill_leaves_the_same_process_selected(self):
        # The child belongs to nobody and the program may not signal other users:
        # it runs as root without CAP_KILL, so its Kill is refused by the kernel.
        # Its class does not matter here: a runner under nice leaves nobody's child there.
        c = self.child("lp-e2e-notmine", ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"],
                       normal=False)
        self.churn_moves_on()
        self.launch(prefix=["setpriv", "--bounding-set", "-kill"])
        self.select_by_name("lp-e2e-notmine", c.pid)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.churn_moves_on(2)  # lines above the child's end before the Kill's rebuild
                self.desktop.key("alt+k")  # an accelerator: it acts wherever the focus is
                self.after_command("Kill, attempt %d" % attempt)
                self.assertIsNone(c.proc.poll(), "the child was ended")
                self.assertEqual(a11y.value_label(self.app, "Process ID"), str(c.pid),
                                 "after a refused Kill the panel shows another process")
                now = a11y.indices_of(self.app, "lp-e2e-notmine")[0]
                self.assertTrue(a11y.is_selected(self.app, now), "the child's line is not the selected one")
        self.assertIsNone(self.prog.poll(), "the program ended")

    def test_kill_from_the_pop_up_menu(self):
        c = self.child("lp-e2e-popup")
        self.launch()
        self.select_by_name("lp-e2e-popup", c.pid)
        # Right-click the child's own line, as a person points at what to end.
        index = a11y.indices_of(self.app, "lp-e2e-popup")[0]
        x, y = a11y.line_centre(self.app, index)
        before = self.visible_windows()
        self.desktop.xdotool("mousemove", str(x), str(y))
        self.desktop.xdotool("click", "3")
        menus = wait_until(lambda: [w for w in self.visible_windows() if w not in before])
        self.assertTrue(menus, "no menu opened")
        self.assertEqual(a11y.value_label(self.app, "Process ID"), str(c.pid), "the line pointed at is not shown")
        g = self.desktop.geometry(menus[0])
        self.assertEqual((g["x"], g["y"]), (x, y), "the menu is not at the pointer")
        # Two items, "Refresh" above "Kill process": the lower one is chosen.
        self.desktop.xdotool("mousemove", str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] * 3 // 4))
        self.desktop.xdotool("click", "1")
        self.assertTrue(wait_until(lambda: c.proc.poll() is not None), "the child still runs")

    def test_the_wheel_changes_a_class_only_with_the_focus_on_the_box(self):
        c = self.child("lp-e2e-wheel")
        self.launch()
        self.select_by_name("lp-e2e-wheel", c.pid)
        lst, combo = a11y.the_list(self.app), a11y.find(self.app, "combo box")
        box = (9 + 70 + 49, 111 + 170 + 10)  # the middle of the Base Priority box
        # The pointer passes over the box and the wheel turns there, the focus in the list.
        self.desktop.xdotool("mousemove", "--window", self.window, str(box[0]), str(box[1]))
        for button in ("5",) * 5 + ("4",) * 5:
            self.desktop.xdotool("click", button)
        self.desktop.key("Tab")  # handled after the wheel: whatever it did is done by now
        self.assertTrue(wait_until(lambda: a11y.is_focused(combo)), "the wheel moved the focus")
        self.assertEqual(os.getpriority(os.PRIO_PROCESS, c.pid), 0, "the wheel changed the class without the focus")
        self.assertEqual(a11y.text_of(combo), "Normal priority")
        # With the focus, each notch is one step, and the selection stays on the child.
        for button, nice in (("4", 19), ("5", 0)):
            self.assertEqual(a11y.value_label(self.app, "Process ID"), str(c.pid))
            self.desktop.xdotool("click", button)
            self.assertTrue(wait_until(lambda: os.getpriority(os.PRIO_PROCESS, c.pid) == nice),
                            "one notch did not give the class")
            self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") == str(c.pid)))
        self.assertTrue(a11y.is_focused(combo))

    def test_a_right_click_on_a_button_neither_presses_it_nor_takes_the_focus(self):
        c = self.child("lp-e2e-stray")
        self.launch()
        self.select_by_name("lp-e2e-stray", c.pid)
        lst, combo = a11y.the_list(self.app), a11y.find(self.app, "combo box")
        for what, (x, y) in {"Close": (8 + 36, 7 + 44), "Refresh List": (88 + 48, 7 + 20),
                             "Kill": (88 + 48, 54 + 20)}.items():
            with self.subTest(what):
                self.assertTrue(wait_until(lambda: a11y.is_focused(lst)), "the focus is not back in the list")
                self.desktop.click(self.window, x, y, button=3)
                self.desktop.key("k")  # with the focus on a button, K alone would kill
                # Tab from the list reaches the combo box; from a button it would not.
                self.desktop.key("Tab")
                self.assertTrue(wait_until(lambda: a11y.is_focused(combo)), "the right click took the focus")
                self.desktop.key("shift+Tab")
                self.assertTrue(wait_until(lambda: a11y.is_focused(lst)))
                self.assertIsNone(c.proc.poll(), "the child was killed")
                self.assertIsNone(self.prog.poll(), "the program ended")

    def test_right_click_outside_the_list_opens_nothing(self):
        self.launch()
        before = self.visible_windows()
        spots = {"panel": (60, 250), "Refresh": (130, 30), "Close": (40, 50), "list caption": (250, 10)}
        for what, (x, y) in spots.items():
            with self.subTest(what):
                self.desktop.click(self.window, x, y, button=3)
                # Then on the list, which opens its menu where it is clicked. Had
                # the first click opened a menu, this click would only close it.
                self.desktop.click(self.window, 300, 300, button=3)
                menus = wait_until(lambda: [w for w in self.visible_windows() if w not in before])
                self.assertTrue(menus, "a menu opened at %d,%d, and the list's click closed it" % (x, y))
                self.assertEqual(len(menus), 1, "a menu opened at %d,%d as well" % (x, y))
                g, w = self.desktop.geometry(menus[0]), self.desktop.geometry(self.window)
                self.assertEqual((g["x"], g["y"]), (w["x"] + 300, w["y"] + 300), "the menu is not the list's")
                self.desktop.key("Escape")
                self.assertTrue(wait_until(lambda: self.visible_windows() == before), "the menu stayed")

    def test_kill_on_its_own_line_ends_the_program_with_code_0(self):
        self.launch()
        self.select_by_name("listprocesses", self.prog.pid)
        self.desktop.key("alt+k")
        self.assertEqual(self.wait_exit(), 0)

    def test_every_way_to_close_ends_the_program_with_code_0(self):
        ways = {
            "close button": lambda: self.desktop.click(self.window, 8 + 36, 7 + 44),
            "Alt+C": lambda: self.desktop.key("alt+c"),
            "Alt+F4": lambda: self.desktop.key("alt+F4"),
            "close box": lambda: self.desktop.click_close_box(self.window),
        }
        for what, act in ways.items():
            with self.subTest(what):
                self.launch()
                act()
                self.assertEqual(self.wait_exit(), 0, what)

    def test_without_a_session_bus_it_starts_none(self):
        # Where the user has no session bus, the D-Bus library would start one
        # for the display (dbus-launch), which would outlive the program.
        self.assertTrue(shutil.which("dbus-launch"), "dbus-launch is not installed: nothing could start a bus")
        autolaunched = lambda: "_DBUS_SESSION_BUS_SELECTION" in self.desktop.run_out(["xlsatoms"])
        self.assertFalse(autolaunched(), "a bus was started for this display before the program ran")
        self.prog = self.desktop.start(PROGRAM, prefix=("env", "-u", "DBUS_SESSION_BUS_ADDRESS",
                                                        "-u", "XDG_RUNTIME_DIR"))
        self.window = self.desktop.find_window("List Processes")
        self.assertIsNotNone(self.window, "the window did not appear: " + self.desktop.why_no_window(self.prog))
        self.desktop.xdotool("windowactivate", "--sync", self.window)
        self.desktop.key("alt+F4")
        self.assertEqual(self.wait_exit(), 0)
        started = autolaunched()
        if started:  # ended here, not left for the rest of the run: it is the program's doing
            for pid in bus_daemons_of(self.desktop.env["DISPLAY"]):
                os.kill(pid, 9)
        self.assertFalse(started, "the program started a session bus for the display")


def bus_daemons_of(display):
    """dbus-launch and dbus-daemon processes started for the X display."""
    found = []
    for d in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % d, "rb") as f:
                argv0 = os.path.basename(f.read().split(b"\0")[0])
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if argv0 in (b"dbus-launch", b"dbus-daemon") and b"DISPLAY=" + display.encode() in env:
            found.append(int(d))
    return found


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def comm_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().rstrip("\n")
    except OSError:
        return None


class Snapshots:
    """Counts the program's snapshots of the process table while it is traced:
    each lists /proc once, opening it as "." below the /proc it holds."""

    def __init__(self, pid):
        self.out = tempfile.NamedTemporaryFile(prefix="lp-strace-", suffix=".txt", delete=False).name
        self.strace = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=openat", "-o", self.out,
                                        "-p", str(pid)], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = pid

    def attached(self):
        with open("/proc/%d/status" % self.pid) as f:
            return any(line.startswith("TracerPid:") and line.split()[1] != "0" for line in f)

    def count(self):
        with open(self.out, errors="replace") as f:
            return sum(1 for line in f if re.search(r'openat\(\d+, "\.", [A-Z_|]*O_DIRECTORY', line))

    def close(self):
        self.strace.terminate()
        self.strace.wait()
        os.unlink(self.out)


class HeldKeyTest(DesktopCase):
    """A key held down past the X server's repeat delay acts once, through the
    real server's own repeats. The program runs in a PID namespace of its
    own with a few sleepers of this test, the children of a first process
    that reaps them: a command that acted too often could reach nothing but
    them, and each one ended is seen gone."""

    SLEEPERS = 8
    NAME = "lp-e2e-held"

    def launch_among_sleepers(self):
        folder = tempfile.mkdtemp(prefix="lp-e2e-ns-")
        os.chmod(folder, 0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, self.NAME)
        shutil.copy(SLEEPER, path)
        script = 'i=0; while [ $i -lt %d ]; do "$1" 1 & i=$((i+1)); done; "$2" & wait' % self.SLEEPERS
        self.prog = self.desktop.start(PROGRAM, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
                                       ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
                                        "/bin/sh", "-c", script, "sh", path])
        first = wait_until(lambda: children_of(self.prog.pid), timeout=120)
        self.assertTrue(first, "the namespace did not start: " + self.desktop.said(self.prog))
        self.init = first[0]
        inner = wait_until(lambda: [p for p in children_of(self.init) if comm_of(p) == "listprocesses"], 120)
        self.assertTrue(inner, "the program did not start in the namespace")
        self.inner = inner[0]
        self.assertTrue(wait_until(lambda: len(self.sleepers()) == self.SLEEPERS, timeout=120))
        self.window = self.desktop.find_window("List Processes")
        self.assertIsNotNone(self.window, "the window did not appear: " + self.desktop.why_no_window(self.prog))
        self.app = a11y.application(self.inner)
        self.assertIsNotNone(self.app, "the window is not readable by a screen reader")
        self.assertTrue(wait_until(lambda: a11y.line_count(self.app) == self.SLEEPERS + 2, timeout=120),
                        "the list is not the namespace's")
        self.assertTrue(wait_until(lambda: a11y.is_focused(a11y.the_list(self.app)), timeout=120))

    def sleepers(self):
        return [p for p in children_of(self.init) if comm_of(p) == self.NAME]

    def select_first_sleeper(self):
        """Line 1, the namespace's PID 2: the first sleeper, this test's own."""
        self.desktop.key("Home", "Down")
        self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") == "2"))
        with open("/proc/%d/status" % self.sleepers()[0]) as f:
            nspid = [line.split()[1:] for line in f if line.startswith("NSpid:")][0]
        self.assertEqual(nspid[-1], "2", "the selected line is not this test's sleeper")

    def focus(self, keys, role, name=None):
        target = a11y.find(self.app, role, name)
        self.desktop.key(*keys)
        self.assertTrue(wait_until(lambda: a11y.is_focused(target)), "%r did not reach %s %s" % (keys, role, name))

    def hold(self, key):
        self.desktop.xdotool("keydown", key)
        time.sleep(2.0)  # the length of the hold: past the server's 660 ms delay, some 30 repeats
        self.desktop.xdotool("keyup", key)

    def after(self, keys, role, name, said):
        """Every repeat has been handled once a key given after them has: the
        focus moves on. A command the repeats started would drop that key."""
        target = a11y.find(self.app, role, name)
        self.desktop.key(*keys)
        self.assertTrue(wait_until(lambda: a11y.is_focused(target)),
                        "the key after the hold was dropped: a repeat ran a command (%s)" % said())

    def held_kill(self, keys, where, key, then, lands):
        """Holds key with the focus where keys lead; one sleeper ends, no second."""
        ended = lambda: self.SLEEPERS - len(self.sleepers())
        self.launch_among_sleepers()
        self.select_first_sleeper()
        if keys:
            self.focus(keys, *where)
        self.hold(key)
        self.assertTrue(wait_until(lambda: ended() >= 1), "Kill did not act")
        self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") == "3"),
                        "the list was not rebuilt on the next sleeper")
        self.after(then, *lands, said=lambda: "%d ended" % ended())
        self.assertEqual(ended(), 1, "a held %s ended more than the one process" % key)

    def test_held_return_on_kill_ends_one_process(self):
        self.held_kill(("shift+Tab",), ("push button", "Kill"), "Return",
                       ("Tab",), ("list", "Process executable name"))

    def test_held_k_on_kill_ends_one_process(self):
        self.held_kill(("shift+Tab",), ("push button", "Kill"), "k", ("Tab",), ("list", "Process executable name"))

    def test_held_alt_k_in_the_list_ends_one_process(self):
        self.held_kill((), ("list", "Process executable name"), "alt+k", ("Tab",), ("combo box", None))

    def test_held_return_on_refresh_rebuilds_once(self):
        self.launch_among_sleepers()
        self.focus(("shift+Tab", "shift+Tab"), "push button", "Refresh List")
        snapshots = Snapshots(self.inner)
        self.addCleanup(snapshots.close)
        self.assertTrue(wait_until(snapshots.attached), "strace did not attach")
        self.hold("Return")
        self.assertTrue(wait_until(lambda: snapshots.count() >= 1), "Refresh did not rebuild")
        self.after(("Tab",), "push button", "Kill", said=lambda: "%d rebuilds" % snapshots.count())
        self.assertEqual(snapshots.count(), 1, "a held Return rebuilt more than once")

    def test_held_down_in_base_priority_steps_one_class(self):
        self.launch_among_sleepers()
        first = self.sleepers()[0]
        os.setpriority(os.PRIO_PROCESS, first, 19)  # this test's own sleeper, one thread
        self.desktop.key("alt+r")
        self.select_first_sleeper()
        combo = a11y.find(self.app, "combo box")
        self.focus(("Tab",), "combo box")
        self.assertTrue(wait_until(lambda: a11y.text_of(combo) == "Low priority"))
        self.hold("Down")
        self.assertTrue(wait_until(lambda: os.getpriority(os.PRIO_PROCESS, first) != 19), "Down changed nothing")
        self.after(("Tab",), "push button", "Close",
                   said=lambda: "nice %d" % os.getpriority(os.PRIO_PROCESS, first))
        self.assertEqual(os.getpriority(os.PRIO_PROCESS, first), 0, "a held Down went past Normal")
        self.assertEqual(os.sched_getscheduler(first), os.SCHED_OTHER, "a held Down went on to Real-time")


class ConsentTest(DesktopCase):
    """The window run by a normal user beside a private system bus and polkitd
    (tests/consent/desktop_as_user.py starts it so): Kill on another user's
    process, and a raise of one's own child from Low, each done once polkit
    consents, and each as a refusal always was when it does not."""

    def setUp(self):
        self.answer = os.environ.get("LP_CONSENT_ANSWER")
        if self.answer not in ("yes", "no"):
            self.skipTest("runs as a test user beside a private system bus (ctest: consent.desktop)")
        super().setUp()

    @staticmethod
    def ended(pid):
        """Gone, or a zombie its parent has not yet reaped."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except FileNotFoundError:
            return True

    def test_kill_of_another_users_process(self):
        pid = int(os.environ["LP_CONSENT_OTHER_PID"])
        name = os.environ["LP_CONSENT_OTHER_NAME"]
        self.assertNotEqual(os.stat("/proc/%d" % pid).st_uid, os.getuid(), "the target is this user's own")
        self.launch()
        self.select_by_name(name, pid)
        before = self.visible_windows()
        self.desktop.key("alt+k")
        if self.answer == "yes":
            self.assertTrue(wait_until(lambda: self.ended(pid)), "the other user's process still runs")
        else:
            # Refused, Kill says nothing and the selection stays on the process.
            self.after_command("a refused Kill")
            self.assertEqual(a11y.value_label(self.app, "Process ID"), str(pid))
            self.assertFalse(self.ended(pid), "ended without consent")
            self.assertEqual(self.visible_windows(), before, "a refused Kill said something")
        self.assertIsNone(self.prog.poll(), "the program ended")

    def test_raise_of_an_own_child_from_low(self):
        c = self.child("lp-consent-own")
        os.setpriority(os.PRIO_PROCESS, c.pid, 19)  # lowering needs no one's consent
        self.launch()
        self.select_by_name("lp-consent-own", c.pid)
        self.desktop.key("Tab")
        combo = a11y.find(self.app, "combo box")
        self.assertTrue(wait_until(lambda: a11y.is_focused(combo)))
        self.assertTrue(wait_until(lambda: a11y.text_of(combo) == "Low priority"))
        before = self.visible_windows()
        self.desktop.key("Down")  # Low to Normal: a raise
        if self.answer == "yes":
            self.assertTrue(wait_until(lambda: c.nice() == 0), "the child was not raised")
            self.assertEqual(self.visible_windows(), before, "a message came up")
        else:
            boxes = wait_until(lambda: [w for w in self.visible_windows() if w not in before])
            self.assertTrue(boxes, "a refused raise said nothing")
            self.assertEqual(c.nice(), 19, "raised without consent")
            # The box stands in the middle of the screen, its title bar counted.
            g = self.desktop.geometry(boxes[0])
            outer = (g["x"] - g["frame_left"], g["y"] - g["frame_top"],
                     g["width"] + g["frame_left"] + g["frame_right"], g["height"] + g["frame_top"] + g["frame_bottom"])
            centre = (outer[0] + outer[2] / 2, outer[1] + outer[3] / 2)
            screen = (self.desktop.size[0] / 2, self.desktop.size[1] / 2)
            self.assertLessEqual(max(abs(centre[0] - screen[0]), abs(centre[1] - screen[1])), 2,
                                 "the box's centre %r, the screen's %r" % (centre, screen))
            self.desktop.key("Return")
            self.assertTrue(wait_until(lambda: self.visible_windows() == before), "the message stayed")
        self.assertIsNone(self.prog.poll(), "the program ended")


class LooksTest(DesktopCase):
    """The window as a HiDPI desktop and a dark desktop show it."""

    screen = (1600, 1000)  # room for the window at twice its size

    def tearDown(self):
        subprocess.run(["xrdb", "-remove"], env=self.desktop.env, check=False)
        super().tearDown()

    def shot(self, name):
        path = os.path.join(SHOTS, name)
        self.assertTrue(self.desktop.wait_painted(self.window), "the window never settled on a picture")
        subprocess.run(["import", "-window", self.window, path], env=self.desktop.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def pixels(self, path):
        """The picture as rows of (r, g, b), through ImageMagick's plain text form."""
        out = subprocess.run(["convert", path, "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
        rows = {}
        for line in out.splitlines()[1:]:
            where, _, rest = line.partition(":")
            x, y = (int(v) for v in where.split(","))
            r, g, b = (int(float(v)) for v in rest.split("(")[1].split(")")[0].split(",")[:3])
            rows.setdefault(y, {})[x] = (r, g, b)
        return rows

    @staticmethod
    def contrast(a, b):
        def lum(c):
            f = [v / 255 for v in c]
            f = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in f]
            return 0.2126 * f[0] + 0.7152 * f[1] + 0.0722 * f[2]
        hi, lo = sorted((lum(a), lum(b)), reverse=True)
        return (hi + 0.05) / (lo + 0.05)

    def ink(self, rows, box, scale=1):
        """The box's commonest colour, and how many of its pixels stand out
        against it at 4.5:1: text that reads, as much of it as there is."""
        x0, y0, x1, y1 = (v * scale for v in box)
        seen = [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]
        ground = max(set(seen), key=seen.count)
        return ground, sum(self.contrast(p, ground) >= 4.5 for p in seen)

    def test_at_192_dpi_the_window_is_the_designed_one_twice_as_large(self):
        # What a HiDPI X11 desktop sets; Qt then draws two device pixels a pixel.
        subprocess.run(["xrdb", "-merge"], input="Xft.dpi: 192\n", text=True, env=self.desktop.env, check=True)
        self.launch()
        g = self.desktop.geometry(self.window)
        self.assertEqual((g["width"], g["height"]), (2 * 543, 2 * 314))
        # Every control keeps its designed size in the window's own pixels, so
        # each is twice as large on the screen, as the window is.
        designed = {("push button", "Close"): (73, 88), ("push button", "Refresh List"): (97, 41),
                    ("push button", "Kill"): (97, 41), ("list", "Process executable name"): (337, 281)}
        for (role, name), size in designed.items():
            with self.subTest(name):
                ext = a11y.find(self.app, role, name).queryComponent().getExtents(a11y.pyatspi.DESKTOP_COORDS)
                self.assertEqual((ext.width, ext.height), size)
        rows = self.pixels(self.shot("e2e-window-2x.png"))
        # "Proc Info" and a value of the panel, at twice their designed places.
        _, caption = self.ink(rows, (9, 111, 60, 124), scale=2)
        self.assertGreater(caption, 4 * 40, "the group's caption does not read")
        _, value = self.ink(rows, (108, 178, 140, 191), scale=2)
        self.assertGreater(value, 4 * 8, "the Process ID value does not read")

    def test_in_a_dark_style_every_text_reads(self):
        self.launch({"QT_STYLE_OVERRIDE": "Adwaita-Dark"})
        rows = self.pixels(self.shot("e2e-window-dark.png"))
        ground, caption = self.ink(rows, (9, 111, 60, 124))
        self.assertLess(sum(ground) / 3, 96, "the style is not dark")
        self.assertGreater(caption, 40, "the group's caption does not read")
        for row, top in {"Flags": 24, "Process ID": 67, "Thread Count": 131}.items():
            with self.subTest(row):
                _, ink = self.ink(rows, (13, 111 + top, 60, 111 + top + 13))
                self.assertGreater(ink, 20, "the caption does not read")
                _, ink = self.ink(rows, (108, 111 + top, 140, 111 + top + 13))
                self.assertGreater(ink, 8, "the value does not read")


class ScreenReaderTest(DesktopCase):
    """The window heard through Orca, the screen reader Debian ships: what Orca
    would speak is read back from its debug log."""

    def setUp(self):
        super().setUp()
        self.home = tempfile.mkdtemp(prefix="lp-orca-")
        self.addCleanup(shutil.rmtree, self.home, True)  # last: after Orca and speech-dispatcher have ended
        self.log = os.path.join(self.home, "orca.log")
        self.orca_out = open(os.path.join(self.home, "orca.out"), "w")
        # Position speaking ("3 of 120") is a choice of the user, off by default;
        # this user has it on for this program, through Orca's own per-program
        # settings, so the list's positions are heard.
        apps = os.path.join(self.home, ".local", "share", "orca", "app-settings")
        os.makedirs(apps)
        with open(os.path.join(apps, "listprocesses.conf"), "w") as f:
            json.dump({"profiles": {"default": {"general": {"enablePositionSpeaking": True},
                                                "pronunciations": {}, "keybindings": {}}}}, f)
        # Orca buffers its debug log; opened line-buffered, each line can be read as it is said.
        # Orca aborts itself when its start takes more than 10 s ("something
        # has hung"), which a loaded machine can make it: that check is off.
        shim = ("import builtins, runpy, sys\n"
                "import orca.settings\n"
                "orca.settings.timeoutTime = 0\n"
                "_open = builtins.open\n"
                "def line_buffered(f, mode='r', *a, **k):\n"
                "    if f == sys.argv[1].split('=', 1)[1] and 'w' in mode: k['buffering'] = 1\n"
                "    return _open(f, mode, *a, **k)\n"
                "builtins.open = line_buffered\n"
                "runpy.run_path('/usr/bin/orca', run_name='__main__')\n")
        self.start_speech()
        # Never --replace: it SIGKILLs every other Orca of this user on the
        # machine, and waits for good on one that is a zombie.
        self.orca = subprocess.Popen(["/usr/bin/python3", "-c", shim, "--debug-file=" + self.log],
                                     env=dict(self.desktop.env, HOME=self.home,
                                              SPEECHD_ADDRESS="unix_socket:" + self.speech_socket),
                                     stdout=self.orca_out, stderr=subprocess.STDOUT,
                                     preexec_fn=self.ahead_of_the_load)
        self.addCleanup(self.end_orca)  # also when the set-up fails
        # Generous: on a loaded machine Orca, a Python program, takes minutes to come up.
        if not wait_until(lambda: "Screen reader on" in self.spoken(), timeout=300):
            with open(os.path.join(self.home, "orca.out")) as f:
                said = f.read()[-2000:]
            try:
                with open(self.log, errors="replace") as f:
                    said += "\n--- its debug log ends:\n" + f.read()[-3000:]
            except FileNotFoundError:
                said += "\n--- it wrote no debug log"
            self.fail("Orca did not start: " + said + "\n--- " + self.speech_state())

    def start_speech(self):
        """Orca speaks through speech-dispatcher, which would otherwise be
        started on demand with the system's configuration: its output module
        then waits for good on a sound server that a CI runner or a server
        has none of, and Orca with it. This one is the test's own, in a
        runtime folder of its own, speaking through a module that makes no
        sound into ALSA's null device; Orca's debug log records what it says
        either way. It and the module it starts end with the test."""
        speech = os.path.join(self.home, "speech")
        os.makedirs(os.path.join(speech, "conf", "modules"))
        os.makedirs(os.path.join(speech, "run"), mode=0o700)
        with open(os.path.join(speech, "conf", "speechd.conf"), "w") as f:
            f.write('AddModule "silent" "sd_generic" "silent.conf"\n'
                    'DefaultModule silent\n'
                    'DefaultLanguage "en"\n'
                    'AudioOutputMethod "alsa"\n'
                    'AudioALSADevice "null"\n')
        with open(os.path.join(speech, "conf", "modules", "silent.conf"), "w") as f:
            f.write('GenericExecuteSynth "true"\n'
                    'AddVoice "en" "MALE1" "en"\n'
                    'GenericLanguage "en" "en" "utf-8"\n')
        self.speech_socket = os.path.join(speech, "run", "speechd.sock")
        self.speech_log = os.path.join(speech, "log")
        os.makedirs(self.speech_log)
        self.speech_out = open(os.path.join(speech, "out"), "w")
        self.speech = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--log-level", "3",
             "--config-dir", os.path.join(speech, "conf"), "--socket-path", self.speech_socket,
             "--log-dir", self.speech_log, "--pid-file", os.path.join(speech, "run", "pid")],
            env=dict(self.desktop.env, HOME=self.home, XDG_RUNTIME_DIR=os.path.join(speech, "run")),
            stdout=self.speech_out, stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.end_speech)  # also when the set-up fails
        if not wait_until(lambda: os.path.exists(self.speech_socket) or self.speech.poll() is not None, timeout=120):
            self.fail("speech-dispatcher did not open its socket: " + self.speech_state())
        if self.speech.poll() is not None:
            self.fail("speech-dispatcher ended with %s: %s" % (self.speech.returncode, self.speech_state()))

    def end_orca(self):
        self.orca.kill()
        self.orca.wait()
        self.orca_out.close()

    def end_speech(self):
        # The module it started shares its process group: both end here, and
        # nothing is left for PID 1 to adopt.
        try:
            os.killpg(self.speech.pid, 9)
        except ProcessLookupError:
            pass
        self.speech.wait()
        self.speech_out.close()

    def speech_state(self):
        """The end of what speech-dispatcher and its module wrote."""
        said = "speech-dispatcher %s" % ("runs" if self.speech.poll() is None else
                                         "ended with %s" % self.speech.returncode)
        self.speech_out.flush()
        for path in [self.speech_out.name] + sorted(
                os.path.join(self.speech_log, n) for n in os.listdir(self.speech_log)):
            try:
                with open(path, errors="replace") as f:
                    said += "\n--- %s ends:\n%s" % (os.path.basename(path), f.read()[-1500:])
            except OSError:
                pass
        return said

    def orca_answers(self, timeout=30):
        """Whether Orca still takes input: it logs every key it sees, so a
        Shift, which the window takes for nothing, grows its log."""
        before = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        self.desktop.key("shift")
        return wait_until(lambda: os.path.exists(self.log) and os.path.getsize(self.log) > before,
                          timeout=timeout, step=0.5)

    def expect_said(self, mark, *phrases, why):
        """Waits until Orca has said the phrases after mark. When it has not,
        the failure says whether Orca fell silent (nothing is then known of
        the window) or heard the window say something else."""
        if self.said_after(mark, *phrases):
            return
        if not self.orca_answers():
            self.fail("Orca stopped answering, so this tells nothing of the window (%s). %s\n--- %s"
                      % (why, self.orca_state(), self.speech_state()))
        self.fail("%s; Orca said after the mark: %s\n--- %s\n--- %s"
                  % (why, self.spoken()[mark:][-1500:], self.orca_state(), self.speech_state()))

    @staticmethod
    def ahead_of_the_load():
        # A user's screen reader is the one program a desktop must keep up;
        # where the test may, it runs Orca a little ahead of other work, as
        # the load beside the tests runs at the test's own priority.
        try:
            os.nice(-5)
        except OSError:
            pass

    def tearDown(self):
        if os.environ.get("LP_KEEP_ORCA_LOG"):
            shutil.copy(self.log, os.environ["LP_KEEP_ORCA_LOG"])
        super().tearDown()

    def orca_state(self):
        """Whether Orca still runs, and the end of its debug log: what it was
        doing when it fell silent."""
        code = self.orca.poll()
        state = "Orca runs" if code is None else "Orca ended with %s" % code
        try:
            with open(self.log, errors="replace") as f:
                return state + "; its debug log ends:\n" + f.read()[-4000:]
        except FileNotFoundError:
            return state + "; it wrote no debug log"

    def spoken(self):
        try:
            with open(self.log, errors="replace") as f:
                return "\n".join(line.split("SPEECH OUTPUT: ", 1)[1] for line in f if "SPEECH OUTPUT: " in line)
        except FileNotFoundError:
            return ""

    def settle(self, quiet=0.8, timeout=30):
        """Waits until Orca has worked through what happened: its log stops growing."""
        end = time.monotonic() + timeout
        size, since = -1, time.monotonic()
        while time.monotonic() < end:
            now = os.path.getsize(self.log) if os.path.exists(self.log) else 0
            if now != size:
                size, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            time.sleep(0.1)

    def select_near_the_end(self, name, pid):
        """Selects the line of name from the end, as a person would in a long
        list: End, Page Up while that brings the line nearer, then Up or Down.
        Orca reads every line the selection lands on, and on a loaded machine
        takes seconds for each: the fewer lines crossed, the sooner it reads
        the one chosen. Each landing is looked for in the few lines where a
        page puts it, once a second: every look is bus traffic that the
        program and Orca answer on their one thread, and a busy poll of a long
        list starves Orca of it."""
        for index in reversed(a11y.indices_of(self.app, name)):  # names may repeat
            at = a11y.line_count(self.app) - 1
            self.desktop.xdotool("key", "--clearmodifiers", "End")
            self.assertTrue(wait_until(lambda: a11y.is_selected(self.app, at), timeout=120, step=1), "End")
            page = a11y.lines_a_page(self.app, at)
            while at - index > page // 2:
                self.desktop.xdotool("key", "--clearmodifiers", "Prior")
                low, high = max(0, at - page - 3), max(0, at - max(1, page - 3))
                def landing():  # a list, so that line 0 counts as found
                    i = a11y.selected_between(self.app, low, high)
                    return None if i is None else [i]
                found = wait_until(landing, timeout=120, step=1)
                self.assertTrue(found, "Page Up from line %d did not land in lines %d to %d" % (at, low, high))
                at, page = found[0], max(page // 2, at - found[0])
            if at != index:
                self.desktop.xdotool("key", "--clearmodifiers", *(["Up" if at > index else "Down"] * abs(at - index)))
            if wait_until(lambda: a11y.value_label(self.app, "Process ID") == str(pid), timeout=120, step=1):
                return
        self.fail("no line of %s shows PID %d" % (name, pid))

    def said_after(self, mark, *phrases, timeout=300):
        """Waits until Orca has said each phrase, in order, after the speech it had
        given at mark: as long as a loaded machine may take, and no longer than
        it takes to hear them."""
        def heard():
            text = self.spoken()[mark:]
            at = 0
            for p in phrases:
                at = text.find(p, at)
                if at < 0:
                    return False
                at += len(p)
            return True
        return wait_until(heard, timeout=timeout, step=0.5)  # a debug log grows large: read it calmly

    def test_what_orca_says_step_by_step(self):
        c = self.child("lp-e2e-heard")
        self.churn_moves_on(2)
        self.launch()
        first = a11y.the_list(self.app).getChildAtIndex(0).name
        count = a11y.line_count(self.app)
        self.expect_said(0, "List Processes frame", "Process executable name", why="the window's appearing was not said")
        # How much more Orca says of a window as it appears depends on the
        # order in which the desktop's events reach it, which differs from
        # machine to machine. Where Am I (the keypad's Enter) reads the focus
        # as it stands: the selected line, and its place among them all.
        self.settle()
        mark = len(self.spoken())
        self.desktop.key("KP_Enter")
        self.expect_said(mark, "list item", first + ".", "'1 of %d" % count,
                         why="the focus is not on the first line of the list")

        mark = len(self.spoken())
        self.select_near_the_end("lp-e2e-heard", c.pid)
        # On a loaded machine Orca reads the lines passed on the way minutes
        # after the keys: the next key waits until it has reached the line.
        self.expect_said(mark, "lp-e2e-heard", why="Orca never read the selected line")
        self.settle()
        mark = len(self.spoken())
        self.desktop.key("Tab")
        self.expect_said(mark, "Base Priority combo box", "Normal priority", why="Tab to the box was not said")

        self.settle()
        mark = len(self.spoken())
        self.desktop.key("Up")  # the child becomes Low; the list is rebuilt behind the combo box
        self.assertTrue(wait_until(lambda: os.getpriority(os.PRIO_PROCESS, c.pid) == 19))
        self.expect_said(mark, "Low priority", why="the new class is not said")
        self.settle()  # what else Orca says of it, if anything, has been said by now
        after = self.spoken()[mark:]
        self.assertNotIn("List with", after, "Orca left the combo box to read the rebuilt list")
        self.assertNotIn("lp-e2e-heard", after, "Orca left the combo box to read the rebuilt list")

        mark = len(self.spoken())
        self.desktop.key("shift+Tab")
        self.expect_said(mark, "Process executable name", "lp-e2e-heard.",
                         why="back in the list, the selected line is not read")

        for key in ("Menu", "shift+F10"):
            with self.subTest(key):
                self.settle()
                mark = len(self.spoken())
                self.desktop.key(key)
                self.expect_said(mark, "Refresh.", why="the menu's first item was not said")
                self.settle()
                self.assertNotIn("frame", self.spoken()[mark:], "the menu was taken for another window")
                mark = len(self.spoken())
                self.desktop.key("Escape")
                self.expect_said(mark, "lp-e2e-heard.", why="after Escape the selected line was not read")


if __name__ == "__main__":
    PROGRAM, SLEEPER, SHOTS = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
