#!/usr/bin/env python3
"""The desktop icons keep their motif at every size, on light panels and dark:
the blue disc covers most of the icon and the flame shows. At 16 and 24, the
sizes of panels, menus and task switchers, the disc also stands out from the
panel (3:1, as WCAG asks of graphics); larger, its size and edge carry it.

    python3 tests/ship/test_icons.py SOURCE_DIR BUILD_DIR
"""
import os
import subprocess
import sys
import unittest

SOURCE = BUILD = None
PANELS = {"white": (255, 255, 255), "light grey": (0xEF, 0xEF, 0xEF),
          "dark grey": (0x20, 0x20, 0x20), "black": (0, 0, 0)}


def icon(size):
    if size == 32:
        return os.path.join(SOURCE, "src", "resources", "desktop", "listprocesses-32.png")
    return os.path.join(BUILD, "packaging", "icons", str(size), "listprocesses.png")


def on_panel(path, panel):
    """The icon as the panel shows it: its pixels over the panel's colour."""
    raw = subprocess.run(["convert", path, "-background", "#%02x%02x%02x" % panel, "-flatten",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def luminance(c):
    f = [v / 255 for v in c]
    f = [v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4 for v in f]
    return 0.2126 * f[0] + 0.7152 * f[1] + 0.0722 * f[2]


def contrast(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def blue(c):
    r, g, b = c
    return b >= 120 and b > r + 60 and b > g + 40


def warm(c):
    r, g, b = c
    return r >= 190 and g >= 100 and b < 110


class Icons(unittest.TestCase):
    def test_every_size_keeps_the_motif_on_light_and_dark_panels(self):
        for size in (16, 24, 32, 48, 64, 128, 256):
            for name, panel in PANELS.items():
                with self.subTest(size=size, panel=name):
                    pixels = on_panel(icon(size), panel)
                    self.assertEqual(len(pixels), size * size)
                    disc = [c for c in pixels if blue(c)]
                    self.assertGreater(len(disc) / len(pixels), 0.35, "the disc is nearly gone")
                    disc.sort(key=luminance)
                    typical = disc[len(disc) // 2]
                    if size <= 24:
                        self.assertGreaterEqual(contrast(typical, panel), 3.0,
                                                "the disc %r does not stand out from the panel" % (typical,))
                    flame = sum(1 for c in pixels if warm(c))
                    self.assertGreater(flame / len(pixels), 0.02, "the flame is gone")


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=1)
