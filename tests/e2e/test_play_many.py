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

import dialog  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Expect, FastX, expect_tool, fixture_sound,  # noqa: E402
                      write_stereo)

RATE = 44100
STARTS = 1000        # starts, each followed by a stop; then one start more
PRESS_TIMEOUT = 5.0  # seconds for the label to turn after a press


class ManyPresses(E2ECase):
    def test_thousand_starts_and_stops(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s:
            d = Driver(self, s, Expect(expect_tool(self.RENDER_TOOL), s.dir))
            dialog.open_session(s)
            values = fixture_sound(3 * RATE, 21)
            write_stereo(d.path("noise.wav"), values, RATE)
            d.load("noise.wav", values, RATE)
            d.see("the loaded sample")

            button = dialog.BY_NAME["play"]
            box = (button.x, button.y, button.w, button.h)
            labels = {}
            for label in ("play", "stop"):
                sheet = s.renderer.draw([("canvas", 800, 550, 255, 255, 255),
                                         ("control", "button", button.x, button.y, button.w,
                                          button.h, 0, 0, 0, label)])
                labels[label] = sheet[button.y:button.y + button.h,
                                      button.x:button.x + button.w]

            fast = FastX(s.display, s.window)
            try:
                self.assertTrue(np.array_equal(fast.grab(*box), labels["play"]))

                def press_and_see(label, number):
                    fast.key("space")
                    deadline = time.monotonic() + PRESS_TIMEOUT
                    while not np.array_equal(fast.grab(*box), labels[label]):
                        if time.monotonic() > deadline:
                            self.fail("press %d: the button did not turn to %r within %.0f s"
                                      % (number, label, PRESS_TIMEOUT))
                        time.sleep(0.002)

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
            finally:
                fast.close()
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
