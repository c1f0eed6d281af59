# SPDX-License-Identifier: GPL-3.0-or-later
"""Playback with real sound, end to end: the program plays into a sound server of the test's
own whose output is recorded. A press on "play" plays the loaded sample from the position
slider's frame on (found in the recording by cross-correlation, at the file's own level), "stop" silences it, a sample played to its end brings the button back
to "play", a load replaces what plays, and after a twist the twisted data is what is heard.
The position and length fields show times, and the position follows the slider as it moves.

Run: /usr/bin/python3 test_play.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, field_time, fixture_sound,  # noqa: E402
                      format_time, frame_of_column, guard, heard, write_stereo)

RATE = 44100  # the sound server's rate: the library then mixes without resampling
LATENCY = 1.5  # seconds to wait after the program is done for the sound to reach the recording

class Playing(E2ECase):
    def loud_frames(self, recording):
        return np.nonzero(np.any(np.abs(recording.astype(np.int32)) > 2, axis=1))[0]

    def record(self, s, action, until, settle=LATENCY):
        """Runs action(), then until(); returns what was recorded meanwhile and `settle`
        seconds after."""
        start = s.sound.captured_bytes()
        action()
        until()
        time.sleep(settle)
        return s.sound.read(start, s.sound.captured_bytes())

    def wait_sound(self, s, since, timeout=5.0):
        """Waits until the recording after byte `since` holds sound."""
        deadline = time.monotonic() + timeout
        while not len(self.loud_frames(s.sound.read(since, s.sound.captured_bytes()))):
            self.assertLess(time.monotonic(), deadline, "nothing was heard")
            time.sleep(0.05)

    def test_play_stop_end_twist_and_fields(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(70560, 7)          # 1.6 s
            other = fixture_sound(30870, 8)           # 0.7 s
            write_stereo(d.path("noise.wav"), values, RATE)
            write_stereo(d.path("other.wav"), other, RATE)
            length = len(values)

            def play():
                d.press("play")
                d.state.play_label = "stop"
                d.say("", open_end=True)
                d.see("the label stop")

            def ended():
                d.state.play_label = "play"
                d.say("", open_end=True)
                d.see("play again after the end", timeout=10)

            with self.subTest("without a sample, play does nothing"):
                before = d.grab()
                recording = self.record(s, lambda: d.press("play"), lambda: None, settle=1.0)
                self.assertIsNone(d.mismatch(d.wait_steady(), before, dialog.dialog_mask()))
                guard(len(recording) > 0, "the sound server records nothing")
                self.assertEqual(len(self.loud_frames(recording)), 0)

            with self.subTest("after a load the fields show the position and the length"):
                d.load("noise.wav", values, RATE)
                screen = d.see("the fields after the load")
                spot = dialog.BY_NAME["length field"]
                self.assertEqual(d.text.find(screen, "0:01.600", (
                    spot.x, spot.y, spot.x + 8 * 8 - 1, spot.y + scenario.FONT_HEIGHT - 1)),
                    [(spot.x, spot.y)], "the length field shows 1.6 s")

            with self.subTest("the position field follows the slider while it moves"):
                seen = []

                def follows():
                    def check(img):
                        values = scenario.slider_values(s.renderer, img, "position",
                                                        pointer=(c.x + 300, y))
                        if not values or values == [0]:
                            return "the handle has not moved yet"
                        spot = dialog.BY_NAME["position field"]
                        for value in values:
                            # The field's blanks as far as the edge of "Do the Twist", which is
                            # drawn over the rest of them.
                            text = field_time(frame_of_column(length, value), RATE)[
                                :(dialog.BY_NAME["Do the Twist"].x - spot.x) // 8]
                            if d.text.find(img, text, (spot.x, spot.y, spot.x + 8 * len(text),
                                                       spot.y + 7)) == [(spot.x, spot.y)]:
                                seen.append(value)
                                return None
                        return "the field does not show the time for %s" % values
                    d.wait_for(check, timeout=5, what="the position field during the drag")

                c = dialog.BY_NAME["position"]
                y = c.y + c.h // 2
                d.drag([(c.x + 2, y), (c.x + 100, y), (c.x + 200, y), (c.x + 300, y)],
                       while_held=follows)
                self.assertTrue(seen and 250 <= seen[-1] <= 320, seen)
                value = d.slider_shows("position")
                d.state.sliders = dict(d.state.sliders, position=value)
                d.state.fields = d.state.fields[:2] + (
                    field_time(frame_of_column(length, value), RATE),) + d.state.fields[3:]
                d.drop_focus()

            with self.subTest("play from the slider's frame to the end; the button follows"):
                column = d.set_slider("position", 350, near=3)
                d.see("the slider at %d" % column)

                recording = self.record(s, play, ended)
                start = frame_of_column(length, column)
                # Nothing after the sample's end, either.
                self.assert_played(s, recording, values, "from the middle", first=start,
                                   count=length - start)

            with self.subTest("stop silences it"):
                d.set_slider("position", 0)
                since = s.sound.captured_bytes()

                def stop_soon():
                    self.wait_sound(s, since)
                    time.sleep(0.4)
                    d.press("play")
                    d.state.play_label = "play"
                    d.see("the label play after stop")

                recording = self.record(s, play, stop_soon)
                # From the first frame, ended by the stop: nothing after it.
                self.assert_played(s, recording, values, "stopped", first=0, more_than=1000,
                                   fewer_than=length - 5000)

            with self.subTest("a load while playing stops the sound, the button reads play"):
                since = s.sound.captured_bytes()
                play()
                self.wait_sound(s, since)
                d.load("other.wav", other, RATE)
                d.see("the new file, the label play")
                time.sleep(LATENCY)
                quiet_from = s.sound.captured_bytes()
                time.sleep(1.0)
                self.assertEqual(len(self.loud_frames(s.sound.read(quiet_from))), 0,
                                 "the replaced sample still sounds")
                recording = self.record(s, play, ended)
                self.assert_played(s, recording, other, "the new sample", count=len(other))

            with self.subTest("after a twist, the twisted data is heard"):
                d.load("noise.wav", values, RATE)
                d.choose_options(Options(full_turn=False, right=False, linear=True, rotations=2))
                d.select(100, 600)
                twisted, (first, end), _ = d.twist(values, RATE)
                d.see("the twisted picture")
                recording = self.record(s, play, ended)
                self.assert_played(s, recording, twisted, "the twisted sample", count=length)
                as_loaded = heard(recording, values)
                self.assertEqual(as_loaded.first, 0)
                self.assertTrue(first <= as_loaded.count < end,
                                "the data as loaded is heard up to frame %d, the twist covers "
                                "%d..%d" % (as_loaded.count, first, end))

            with self.subTest("closing or quitting with the twist not saved asks first"):
                s.close_window()
                d.message_box(scenario.QUIT_QUESTION, button="Cancel")
                d.see("the dialog after the question was cancelled")
                # Esc and C answer Cancel; Q and D answer nothing ("Don't save" has no key).
                for key in ("Escape", "c", "q", "d"):
                    d.press("quit")
                    d.message_box(scenario.QUIT_QUESTION, key=key)
                    if key in ("q", "d"):
                        d.key("Escape")  # the question, left open by the key, is closed
                    d.see("the dialog after the question was answered with %s" % key)
                self.assertIsNone(s.app.poll(), "the program ended though the question was "
                                                "answered Cancel")

            with self.subTest("with the twist undone nothing is left unsaved: quit asks nothing"):
                d.open_command("undo", "ctrl+z")
                d.say("Undid the twist of %s to %s" % (format_time(first, RATE),
                                                       format_time(end, RATE)))
                d.show(values)
                d.see("the picture as loaded")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
