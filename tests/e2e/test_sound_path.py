# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound path of its own, end to end with the sound recorded: a play goes on, every frame in
its place and no gap, while the X server is stopped for half a second (as a program holding the
server or a screenshot tool does) and while the window redraws an hour-long picture, zooms and
draws the peaks of the hour; a key starts the sound at once.

Run: /usr/bin/python3 test_sound_path.py PATH/twirlix PATH/e2e_render
"""

import os
import signal
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, fixture_sound, format_time, write_stereo  # noqa: E402

RATE = 44100
LATENCY = 1.5   # seconds for the sound to reach the recording after the program is done
STALL = 0.5     # seconds the X server is held


class SoundPath(E2ECase):
    def stall_x(self, s):
        """Holds the X server for STALL seconds, as a program grabbing it would."""
        os.kill(s.xvfb.pid, signal.SIGSTOP)
        try:
            time.sleep(STALL)
        finally:
            os.kill(s.xvfb.pid, signal.SIGCONT)

    def assert_whole(self, s, recording, values, what):
        """The recording is a play of all of `values`, every frame in its place: not one lost,
        late or with silence beside it."""
        got = self.assert_played(s, recording, values, what, count=len(values))
        self.assertEqual((got.dropped, got.slipped, got.gaps), (0, 0, 0), "%s: %s" % (what, got))

    def test_the_x_server_held_during_a_play(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(4 * RATE, 41)
            write_stereo(d.path("noise.wav"), values, RATE)
            d.load("noise.wav", values, RATE)
            d.see("the loaded sample")
            since = s.sound.captured_bytes()
            began = time.monotonic()
            d.key("space")
            # The first sound: the key, through the program and the sound server, to the
            # recording.
            while s.sound.captured_bytes() == since or not np.any(s.sound.read(since) != 0):
                self.assertLess(time.monotonic() - began, 5, "no sound after the key")
                time.sleep(0.002)
            print("key to sound: %.0f ms (at most)" % (1000 * (time.monotonic() - began)), file=sys.stderr)
            time.sleep(1.0)
            self.stall_x(s)
            d.state.play_label = "play"
            d.say("Played to the end")
            d.see("played to the end", timeout=20)
            time.sleep(LATENCY)
            self.assert_whole(s, s.sound.read(since, s.sound.captured_bytes()), values,
                              "the play with the X server held")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_an_hour_redrawn_during_a_play(self):
        hour = 3600 * RATE
        played = (1800 * RATE, 1806 * RATE)  # six seconds of noise at 30:00 in an hour of quiet
        values = np.full((hour, 2), 32768, dtype=np.uint16)
        values[played[0]:played[1]] = fixture_sound(played[1] - played[0], 42)
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s, timeout=60) as d:
            d.open()
            write_stereo(d.path("hour.wav"), values, RATE)
            d.load("hour.wav", values, RATE, check_dump=False)
            d.wait_status("Loaded hour.wav: 44100 Hz, 60:00.000", timeout=60)
            d.key("ctrl+t")
            d.wait_text("Select exactly: m:ss.mmm, seconds, or frames with f")
            s.xdotool("type", "--delay", "15", "30:00")
            d.key("Tab")
            s.xdotool("type", "--delay", "15", "30:06")
            d.key("Return")
            d.wait_status("Selected 30:00.000 to 30:06.000 (%d frames)" % (played[1] - played[0]))
            since = s.sound.captured_bytes()
            d.key("shift+space")
            d.wait_status("Playing 30:00.000 to 30:06.000")
            # The window busy: the peaks of the hour made and drawn, zooms in and out, the whole
            # hour drawn again; and the X server held in the middle of it.
            for key in ("w", "ctrl+3", "ctrl+3", "ctrl+f", "ctrl+1", "w", "ctrl+f"):
                d.key(key)
                time.sleep(0.15)
            self.stall_x(s)
            for key in ("ctrl+1", "w", "ctrl+f", "w"):
                d.key(key)
                time.sleep(0.15)
            d.wait_status("Played %s to %s" % (format_time(played[0], RATE), format_time(played[1], RATE)),
                          timeout=20)
            time.sleep(LATENCY)
            self.assert_whole(s, s.sound.read(since, s.sound.captured_bytes()),
                              values[played[0]:played[1]], "the hour's selection, the window busy")
            d.press("quit")
            self.assertEqual(s.wait_exit(timeout=30), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
