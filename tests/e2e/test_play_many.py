# SPDX-License-Identifier: GPL-3.0-or-later
"""A thousand starts and stops in one run, end to end with real sound: Space, the play/stop
key, pressed again and again, each press seen on screen as the button's label turning; the
program keeps answering, and the last press still plays the sample (recorded and found in the
recording), since every voice is given back when it stops.

Run: /usr/bin/python3 test_play_many.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, fixture_sound, write_stereo  # noqa: E402

RATE = 44100
STARTS = 1000        # starts, each followed by a stop; then one start more
PRESS_TIMEOUT = 5.0  # seconds for the label to turn after a press


class ManyPresses(E2ECase):
    def test_thousand_starts_and_stops(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(3 * RATE, 21)
            write_stereo(d.path("noise.wav"), values, RATE)
            d.load("noise.wav", values, RATE)
            d.see("the loaded sample")

            box, shown_as_play = d.panel.play_button("play")
            self.assertTrue(np.array_equal(d.grab(box), shown_as_play), "the button reads play")

            def press_and_see(label, number):
                d.key("space")
                d.wait_play_label(label, "press %d: the button turning to %r" % (number, label),
                                  timeout=PRESS_TIMEOUT)

            began = time.monotonic()
            presses = 0
            for _ in range(STARTS):
                press_and_see("stop", presses + 1)
                press_and_see("play", presses + 2)
                presses += 2
            took = time.monotonic() - began
            print("\n%d presses in %.1f s" % (presses, took), file=sys.stderr)

            time.sleep(1.5)  # what the stops left in the sound server's way drains
            since = s.sound.captured_bytes()
            press_and_see("stop", presses + 1)
            time.sleep(1.5)
            recording = s.sound.read(since, s.sound.captured_bytes())
            # From the slider's frame, nothing before it, playing on.
            self.assert_played(s, recording, values, "the last start", first=0,
                               more_than=RATE // 2)

            d.state.play_label = "stop"
            d.say("", open_end=True)
            d.see("the dialog still answers")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
