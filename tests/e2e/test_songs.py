# SPDX-License-Identifier: GPL-3.0-or-later
"""Songs of the sizes musicians load, end to end with real sound: a 4-minute and a 10-minute
file at 44.1 kHz (10.58 M and 26.46 M frames, past the 2^23 and 2^24 frames where a voice's
start position used to wrap). Playing from the position slider's last columns is heard
exactly from the slider's frame to the sample's end, at the file's own level, and the program
lives on; play from the middle of the long file starts at its frame too; with the slider at
its end nothing plays and the status line says so; a twist of a range near the end and a save
give exactly the expected data.

Run: /usr/bin/python3 test_songs.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, fixture_sound, frame_of_column,  # noqa: E402
                      guard, heard, write_stereo)

RATE = 44100            # the sound server's rate: the library then mixes without resampling
LATENCY = 1.5           # seconds for the sound to reach the recording after the program is done
LEAD = RATE             # frames before the expected start that the recording is also held to
LOST_START = 32768      # frames a busy machine can lose at the start of a play
SEEN_PLAYING = 2 * RATE  # a play to the end at least this long is seen playing on screen
SONGS = (("four.wav", 4 * 60 * RATE, 41), ("ten.wav", 10 * 60 * RATE, 42))


class Songs(E2ECase):
    def record_play(self, s, d, until, see_playing=True):
        """Presses play; runs until(); returns what was recorded meanwhile and after. A play
        shorter than a busy machine's pause between two screenshots may be over before the
        window is read: `see_playing` False leaves its label "stop" to until()."""
        start = s.sound.captured_bytes()
        d.press("play")
        d.state.play_label = "stop"
        d.say("Playing from ", open_end=True)
        if see_playing:
            d.see("the label stop")
        until()
        time.sleep(LATENCY)
        return s.sound.read(start, s.sound.captured_bytes())

    def played_to_end(self, d):
        d.state.play_label = "play"
        d.say("Played to the end")
        d.see("play again after the end", timeout=30)

    def play_and_check(self, s, d, values, column, until, whole, what):
        """Plays from the slider and checks what is heard (check_from). A machine that is busy
        can make the sound server lose the first buffer of a play, heard as a start up to
        LOST_START frames late with nothing before it: such a play is made once more, and the
        second must be right."""
        start = frame_of_column(len(values), column)
        see_playing = not whole or len(values) - start >= SEEN_PLAYING
        recording = self.record_play(s, d, until, see_playing)
        lead = min(LEAD, start)
        got = heard(recording, values[start - lead:])
        if lead < got.first <= lead + LOST_START and got.silent_before:
            print("%s: the first %d frames were not heard; playing again"
                  % (what, got.first - lead), file=sys.stderr)
            recording = self.record_play(s, d, until, see_playing)
        self.check_from(s, values, column, recording, whole, what)

    def check_from(self, s, values, column, recording, whole, what):
        """The recording holds the sample from the frame of `column` on (to its end if `whole`),
        and nothing of the LEAD frames before it, at the file's level."""
        start = frame_of_column(len(values), column)
        lead = min(LEAD, start)
        # Held against the data from `lead` frames before the slider's frame: the first frame
        # heard must be the slider's.
        expected = {"count": len(values) - start} if whole else {"more_than": RATE // 2}
        self.assert_played(s, recording, values[start - lead:],
                           "%s, slider %d (frame %d, here %d)" % (what, column, start, lead),
                           first=lead, **expected)
        self.assertIsNone(s.app.poll(), what + ": the program ended")

    def test_play_twist_and_save_songs(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            songs = {}
            for name, frames, seed in SONGS:
                songs[name] = fixture_sound(frames, seed)
                write_stereo(d.path(name), songs[name], RATE)

            four = songs["four.wav"]
            d.load("four.wav", four, RATE)
            d.see("the 4-minute song")
            for target in (690, 696):
                with self.subTest("4 minutes: play from column %d to the end" % target):
                    column = d.set_slider("position", target, near=3)
                    self.play_and_check(s, d, four, column, lambda: self.played_to_end(d), True,
                                        "4 minutes")

            with self.subTest("the slider at the end: nothing plays, and the status says so"):
                column = d.set_slider("position", 700)
                self.assertEqual(column, 700)
                since = s.sound.captured_bytes()
                d.press("play")
                d.say("Nothing to play after the end: move the position slider to the left")
                d.see("the status line at the end, the label still play")
                time.sleep(LATENCY)
                quiet = s.sound.read(since, s.sound.captured_bytes())
                guard(len(quiet) > 0, "the sound server records nothing")
                self.assertFalse(np.any(np.abs(quiet.astype(np.int32)) > 2), "something played")

            ten = songs["ten.wav"]
            d.load("ten.wav", ten, RATE)
            d.see("the 10-minute song")
            for target in (692, 696):
                with self.subTest("10 minutes: play from column %d to the end" % target):
                    column = d.set_slider("position", target, near=3)
                    self.play_and_check(s, d, ten, column, lambda: self.played_to_end(d), True,
                                        "10 minutes")

            with self.subTest("10 minutes: play from the middle, then stop"):
                column = d.set_slider("position", 350, near=3)
                guard(frame_of_column(len(ten), column) > 1 << 23,
                      "the middle of the long song lies past frame 2^23")

                def stop_soon():
                    time.sleep(2.5)
                    d.press("play")
                    d.state.play_label = "play"
                    d.say("Stopped")
                    d.see("the label play after stop")

                self.play_and_check(s, d, ten, column, stop_soon, False, "10 minutes, middle")

            with self.subTest("10 minutes: a twist near the end, saved, is exactly the data"):
                d.choose_options(Options(full_turn=False, right=False, linear=False, rotations=3))
                d.select(694, 700)
                twisted, (first, end), _ = d.twist(ten, RATE)
                guard(first > 1 << 24, "the twist starts past frame 2^24")
                d.see("the twisted picture", timeout=30)
                d.save("ten-twisted.wav")
                d.see("the status after saving")
                d.wait_file(d.path("ten-twisted.wav"))
                saved = scenario.read_wav(d.path("ten-twisted.wav"))
                self.assertEqual((saved.rate, saved.channels, saved.sample_width), (RATE, 2, 2))
                np.testing.assert_array_equal(saved.values, twisted)
                self.assertFalse(np.array_equal(saved.values[first:end], ten[first:end]),
                                 "the saved twist changed nothing")

            with self.subTest("10 minutes: the twisted end is what plays"):
                column = d.set_slider("position", 690, near=3)
                self.play_and_check(s, d, twisted, column, lambda: self.played_to_end(d), True,
                                    "10 minutes, twisted")
                guard(frame_of_column(len(ten), column) <= first,
                      "the play starts before the twist")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
