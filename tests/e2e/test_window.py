#!/usr/bin/env python3
"""End-to-end tests of the real listprocesses in a real X server, driven with
xdotool as a person would and read through AT-SPI as a screen reader would.

    dbus-run-session -- /usr/bin/python3 test_window.py PROGRAM SLEEPER SHOTDIR
"""
import os
import shutil
import sys
import tempfile
import time
import unittest
import subprocess

import a11y
from desktop import Desktop, wait_until

PROGRAM = SLEEPER = SHOTS = None


class Child:
    """A sleeper copy under a distinctive name, started and ended by this test by its PID."""

    def __init__(self, name):
        self.dir = tempfile.mkdtemp(prefix="lp-e2e-")
        path = os.path.join(self.dir, name)
        shutil.copy(SLEEPER, path)
        self.proc = subprocess.Popen([path, "1"])
        self.pid = self.proc.pid

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop().__enter__()
        os.environ.update({k: v for k, v in self.desktop.env.items() if k in ("DISPLAY",)})
        self.children = []

    def tearDown(self):
        for c in self.children:
            c.end()
        self.desktop.__exit__(None, None, None)

    def launch(self):
        self.prog = self.desktop.start(PROGRAM, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        self.window = self.desktop.find_window("List Processes")
        self.assertIsNotNone(self.window, "the window did not appear")
        self.app = a11y.application(self.prog.pid)
        self.assertIsNotNone(self.app, "the window is not readable by a screen reader")
        wait_until(lambda: len(a11y.list_lines(self.app)) > 0)

    def child(self, name):
        c = Child(name)
        self.children.append(c)
        return c

    def wait_exit(self):
        try:
            return self.prog.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")

    def test_window_appears_as_designed(self):
        self.launch()
        g = self.desktop.geometry(self.window)
        self.assertEqual((g["width"], g["height"]), (543, 314))
        self.assertEqual((g["x"] - g["frame_left"], g["y"] - g["frame_top"]), (189, 105))
        lst = a11y.find(self.app, "list", "Process executable name")
        self.assertTrue(wait_until(lambda: a11y.is_focused(lst)), "the keyboard focus is not in the list")
        lowest = min(int(d) for d in os.listdir("/proc") if d.isdigit())
        self.assertEqual(a11y.value_label(self.app, "Process ID"), str(lowest))
        self.assertEqual(a11y.selected_line(self.app), a11y.list_lines(self.app)[0])
        time.sleep(0.3)
        self.desktop.screenshot(os.path.join(SHOTS, "e2e-window.png"))

    def test_a_new_child_appears_after_alt_r(self):
        self.launch()
        name = "lp-e2e-new-%d" % os.getpid()
        self.assertNotIn(name, a11y.list_lines(self.app))
        self.child(name)
        self.desktop.key("alt+r")
        self.assertTrue(wait_until(lambda: name in a11y.list_lines(self.app)), "the child is not listed")

    def test_end_selects_the_last_line_and_shows_it(self):
        c = self.child("lp-e2e-last")  # started before the program: listed, near the end
        self.launch()
        self.assertIn("lp-e2e-last", a11y.list_lines(self.app))
        self.desktop.key("End")
        last = a11y.list_lines(self.app)[-1]
        self.assertTrue(wait_until(lambda: a11y.selected_line(self.app) == last))
        self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") not in (None, "1")))
        self.desktop.key("Home")
        self.assertTrue(wait_until(lambda: a11y.value_label(self.app, "Process ID") == "1"))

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


if __name__ == "__main__":
    PROGRAM, SLEEPER, SHOTS = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"])
