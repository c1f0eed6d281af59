# SPDX-License-Identifier: GPL-3.0-or-later
"""The window drawn larger, end to end. At --scale 2 every pixel of the window is a 2 x 2 block,
and the window read at its own size is exactly the window at 1x through a load, a drag, the
options, a twist, the help box and a save: clicks, drags and the wheel land where they are
drawn, and the drag selects the same columns. Without the option the scale follows the screen:
Xft.dpi 192 gives 1600 x 1100, TWIRLIX_SCALE overrides it, and the window is never larger than
the screen. A bad --scale is a usage error.

Run: /usr/bin/python3 test_scale.py PATH/twirlix PATH/e2e_render
"""

import os
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import MIXED_BLOCK, Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Options, fixture_sound, write_stereo  # noqa: E402

RATE = 44100


def zoomed_at(length, column):
    """The view a notch of Ctrl + wheel at `column` of the whole sample gives: half as wide,
    the column's frame kept under it."""
    frame = scenario.frame_of_column(length, column)
    width = length // 2
    first = min(max(frame - width * column // 700, 0), length - width)
    return first, first + width


class Scaled(E2ECase):
    def test_twice_as_large_is_the_same_window(self):
        values = fixture_sound(5 * RATE, 31)
        with Session(self.PROGRAM, self.RENDER_TOOL, screen="1920x1200x24", args=["--scale", "2"],
                     scale=2) as s, Driver(self, s) as d:
            geometry = s.window_geometry()
            self.assertEqual((geometry["width"], geometry["height"]), (1600, 1100))
            d.open()
            d.see("the first window, twice as large")
            write_stereo(d.path("song.wav"), values, RATE)
            d.load("song.wav", values, RATE)
            d.see("song.wav loaded")
            d.select(150, 420)
            self.assertEqual((d.state.start, d.state.stop), (150, 420))
            d.see("the range 150..420, its fields and times")
            d.choose_options(Options(False, False, False, 4))
            twisted, _, _ = d.twist(values, RATE)
            d.see("the twist")
            d.wheel(300, 1, held="ctrl")
            view = zoomed_at(len(values), 300)
            d.state = d.state.with_view(view)
            d.picture = d.expect.picture(twisted[view[0]:view[1]])
            d.see("Ctrl + wheel up at column 300")
            d.key("ctrl+f")
            d.state = d.state.with_view((0, len(values)))
            d.picture = d.expect.picture(twisted)
            d.see("the whole sample again")
            d.press("help")
            d.read_help(["Keys: Space play/stop", "OK"])
            d.see("the dialog after help")
            np.testing.assert_array_equal(d.save_and_read("twisted.wav"), twisted)
            drawn = s.screenshot_as_drawn()
            self.assertFalse(np.any(np.all(s.screenshot() == MIXED_BLOCK, axis=2)),
                             "a 2 x 2 block of the window holds more than one colour")
            d.keep(drawn, "window-at-2x")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_the_scale_follows_the_screen(self):
        cases = [
            ("Xft.dpi 192", "1920x1200x24", (), None, "Xft.dpi:\t192\n", (1600, 1100)),
            ("Xft.dpi 96 on a large screen", "3840x2400x24", (), None, "Xft.dpi:\t96\n", (800, 550)),
            ("Xft.dpi 192, TWIRLIX_SCALE=1", "1920x1200x24", (), {"TWIRLIX_SCALE": "1"},
             "Xft.dpi:\t192\n", (800, 550)),
            ("--scale 3 over TWIRLIX_SCALE=1", "3840x2400x24", ("--scale", "3"), {"TWIRLIX_SCALE": "1"},
             None, (2400, 1650)),
            ("--scale 4 on 1920 x 1080: 2 would be 1100 high", "1920x1080x24", ("--scale", "4"), None,
             None, (800, 550)),
            ("--scale 4 on 1920 x 1200", "1920x1200x24", ("--scale", "4"), None, None, (1600, 1100)),
            ("--scale 4 on 3840 x 2400", "3840x2400x24", ("--scale", "4"), None, None, (3200, 2200)),
            ("a bad TWIRLIX_SCALE is left aside", "1920x1200x24", (), {"TWIRLIX_SCALE": "9"},
             "Xft.dpi:\t192\n", (1600, 1100)),
        ]
        for what, screen, args, env, resources, size in cases:
            with self.subTest(what):
                with Session(self.PROGRAM, self.RENDER_TOOL, screen=screen, args=list(args),
                             extra_env=env, x_resources=resources, scale=size[0] // 800) as s:
                    geometry = s.window_geometry()
                    self.assertEqual((geometry["width"], geometry["height"]), size)
                    # Closed once the dialog runs: a close before it takes the window's close
                    # button (a slow start, the sanitizer build's at 2x) would go unheard.
                    s.wait_drawn(dialog.first_drawing_done, settle=0)
                    s.close_window()
                    self.assertEqual(s.wait_exit(), 0)
                    with open(os.path.join(s.dir, "program.stderr")) as f:
                        said = f.read()
                    if env and env.get("TWIRLIX_SCALE") == "9":
                        self.assertIn('TWIRLIX_SCALE="9" is not a whole number from 1 to 4', said)

    def test_a_bad_scale_is_a_usage_error(self):
        for value in ("0", "5", "1.5", "two"):
            with self.subTest(value):
                run = subprocess.run([self.PROGRAM, "--scale", value], capture_output=True, text=True,
                                     timeout=30, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertRegex(run.stderr, r'^twirlix: --scale: "%s" is not a whole number from 1 to 4 '
                                             r'\(usage: twirlix \[--scale N\] \[FILE\.wav\] \| .*\)\n$'
                                 % value.replace(".", r"\."))


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
