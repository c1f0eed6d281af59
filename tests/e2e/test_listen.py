# SPDX-License-Identifier: GPL-3.0-or-later
"""Listening while working, end to end with real sound: Shift+Space plays exactly the selected
frames and then stops; L loops them with no gap until stopped; while a voice plays a play head
over the strip follows what is heard and the position field counts, and both are gone after
the stop; Ctrl+Y and Ctrl+Shift+Z take an undo back bit for bit; with no sound output, play
says so.

Run: /usr/bin/python3 test_listen.py PATH/twirlix PATH/e2e_render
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
from scenario import (Driver, E2ECase, Options, fixture_sound, format_time,  # noqa: E402
                      frame_of_column, heard, twist_frames_of, write_stereo)

RATE = 44100
LATENCY = 1.5           # seconds for the sound to reach the recording after the program is done
HEAD_SLACK = 0.050      # how far the play head may stray from the sound, in seconds
HEAD_LEAD = 0.030       # and how far ahead of it or behind it it may be; twice that in the
if "ASAN_OPTIONS" in os.environ:  # sanitizer build, whose program draws several times slower
    HEAD_LEAD = 0.060
HEAD_SECONDS = 2.0      # how long screenshots are taken while the head moves, at the least
HEAD_SECONDS_MAX = 3.0  # and at the most, while fewer than HEADS_WANTED heads were seen (a busy
                        #   machine grabs the window slowly); the sound lasts 4 s
HEADS_WANTED = 5


def head_columns(image):
    """The strip's columns that are black from top to bottom: the play head."""
    x, y, w, h = dialog.VIEW
    strip = image[y:y + h, x:x + w]
    return [int(c) for c in np.nonzero(np.all(strip == 0, axis=(0, 2)))[0]]


class Listening(E2ECase):
    def test_selection_loop_head_and_redo(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(4 * RATE, 31)
            write_stereo(d.path("noise.wav"), values, RATE)
            length = len(values)
            d.load("noise.wav", values, RATE)
            d.see("the loaded sample")
            d.select(175, 525)
            first, end = twist_frames_of(length, 175, 525)
            span = "%s to %s" % (format_time(first, RATE), format_time(end, RATE))

            with self.subTest("Shift+Space plays exactly the selection, then stops"):
                since = s.sound.captured_bytes()
                d.key("shift+space")
                d.state.play_label = "stop"
                d.say("Playing " + span)
                d.see("the label stop")
                d.state.play_label = "play"
                d.say("Played " + span)
                d.see("play again after the selection", timeout=10)
                time.sleep(LATENCY)
                recording = s.sound.read(since, s.sound.captured_bytes())
                got = self.assert_played(s, recording, values, "the selection", first=first,
                                         count=end - first)
                # From the last frame played: a slip of the sound on a busy machine moves it.
                rest = recording[got.played_until:]
                self.assertFalse(np.any(np.abs(rest.astype(np.int32)) > 2),
                                 "sound after the selection")

            with self.subTest("L loops the selection without a gap until L stops it"):
                looped = np.tile(values[first:end], (3, 1))
                since = s.sound.captured_bytes()
                d.key("l")
                d.state.play_label = "stop"
                d.say("Looping " + span)
                d.see("the label stop while looping")
                deadline = time.monotonic() + 15
                while (s.sound.captured_bytes() - since) < 4 * (2 * (end - first) + RATE):
                    self.assertLess(time.monotonic(), deadline, "the loop is not heard")
                    time.sleep(0.05)
                d.key("l")
                d.state.play_label = "play"
                d.say("Stopped")
                d.see("the label play after the loop")
                time.sleep(LATENCY)
                recording = s.sound.read(since, s.sound.captured_bytes())
                got = heard(recording, looped)
                self.assertEqual(got.first, 0, "the loop's first frame: %s" % (got,))
                self.assertGreaterEqual(got.count, 2 * (end - first),
                                        "the selection heard at least twice in a row: %s" % (got,))
                self.assertEqual(got.gaps, 0, "silence within the loop")

            with self.subTest("the play head follows the sound; the field counts; both go"):
                column = d.set_slider("position", 0)
                start = frame_of_column(length, column)
                since = s.sound.captured_bytes()
                d.press("play")
                d.state.play_label = "stop"
                d.say("Playing from " + format_time(start, RATE))
                seen = []  # (head column, recording's frames before, after the screenshot)
                fields = set()
                began = time.monotonic()
                while True:
                    taken = time.monotonic() - began
                    if taken >= HEAD_SECONDS_MAX or (taken >= HEAD_SECONDS and len(seen) >= HEADS_WANTED):
                        break
                    before = (s.sound.captured_bytes() - since) // 4
                    image = d.grab()
                    after = (s.sound.captured_bytes() - since) // 4
                    heads = head_columns(image)
                    self.assertLessEqual(len(heads), 1, "more than one play head: %s" % heads)
                    if heads and before > 0:
                        seen.append((heads[0], before, after))
                        shown = self.time_shown(d, image, length, heads[0])
                        if shown:
                            fields.add(shown)
                    time.sleep(0.02)
                d.press("play")
                d.state.play_label = "play"
                d.say("Stopped")
                d.see("the strip without the head after the stop")  # the whole window, exactly
                time.sleep(LATENCY)
                recording = s.sound.read(since, s.sound.captured_bytes())
                got = heard(recording, values)
                self.assertEqual(got.first, start, "the play from the slider: %s" % (got,))
                self.assertGreaterEqual(len(seen), HEADS_WANTED, "play heads seen: %s" % seen)
                columns = [c for c, _, _ in seen]
                self.assertEqual(columns, sorted(columns), "the head went back: %s" % columns)
                self.assertGreater(columns[-1], columns[0], "the head did not move")
                # The head's frame against the frame reaching the recording at the time of the
                # screenshot: the two may differ by the sound's way out, which must stay the
                # same within HEAD_SLACK (and the column's width, and the screenshot's time).
                per_column = length / dialog.VIEW_COLUMNS
                leads = []
                for c, before, after in seen:
                    heard_lo, heard_hi = before - got.lag, after - got.lag
                    head_lo = frame_of_column(length, c)
                    leads.append((head_lo - heard_hi, head_lo + per_column - heard_lo))
                lowest = max(lo for lo, _ in leads)
                highest = min(hi for _, hi in leads)
                print("play head leads the recording by %.3f .. %.3f s"
                      % (lowest / RATE, highest / RATE), file=sys.stderr)
                self.assertLessEqual(lowest - highest, HEAD_SLACK * RATE,
                                     "the head strays from the sound: %s" % leads)
                # The head shows what is heard: the lead the screenshots agree on (the middle of
                # what each allows) lies within HEAD_LEAD of the recording, either way.
                self.assertLessEqual(abs(lowest + highest) / 2, HEAD_LEAD * RATE,
                                     "the head does not show what is heard: %s" % leads)
                self.assertGreaterEqual(len(fields), 3, "the position field counted %s" % fields)

            with self.subTest("redo takes an undo back, bit for bit"):
                d.choose_options(Options(full_turn=True, right=True, linear=True, rotations=3))
                twisted, (tf, te), _ = d.twist(values, RATE)
                d.see("the twisted picture")
                tspan = "%s to %s" % (format_time(tf, RATE), format_time(te, RATE))
                for key, status, data in (("ctrl+z", "Undid", values), ("ctrl+y", "Redid", twisted),
                                          ("ctrl+z", "Undid", values),
                                          ("ctrl+shift+z", "Redid", twisted)):
                    d.key(key)
                    d.say("%s the twist of %s" % (status, tspan))
                    d.show(data)
                    d.see("%s: %s" % (key, status))
                d.key("ctrl+y")
                d.say("Nothing to redo")
                d.see("nothing left to redo")
                d.save("redone.wav")
                d.see("saved after the redo")
                d.wait_file(d.path("redone.wav"))
                np.testing.assert_array_equal(scenario.read_wav(d.path("redone.wav")).values,
                                              twisted)

            with self.subTest("help names the keys and what the options do to the range's end"):
                d.press("help")
                d.read_help(["Shift+Space play the selection", "L loop the selection",
                             "Ctrl+Y (or Ctrl+Shift+Z) redo.", "switch with Ctrl+Z and",
                             "both channels inverted", "OK"])
                d.see("the dialog after help")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    @staticmethod
    def time_shown(d, image, length, column):
        """The time in the position field, when it is one of the frames about the head's
        column (the two are drawn one after the other); else None."""
        spot = dialog.BY_NAME["position field"]
        box = (spot.x, spot.y, spot.x + 8 * 9, spot.y + scenario.FONT_HEIGHT - 1)
        lo = frame_of_column(length, max(column - 1, 0))
        hi = frame_of_column(length, min(column + 2, dialog.VIEW_COLUMNS))
        texts = [format_time(ms * RATE // 1000 + (1 if ms * RATE % 1000 else 0), RATE)
                 for ms in range(lo * 1000 // RATE, hi * 1000 // RATE + 1)]
        d.text.prepare(texts)
        for text in texts:
            if d.text.find(image, text, box) == [(spot.x, spot.y)]:
                return text
        return None

    def test_no_sound_output(self):
        # A sound server that is not there: the library falls back on silence.
        alsa = os.path.join(os.environ.get("TMPDIR", "/tmp"), "twirlix-no-sound-%d.conf" % os.getpid())
        with open(alsa, "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        try:
            env = {"ALSA_CONFIG_PATH": alsa, "PULSE_SERVER": "unix:/nonexistent/socket"}
            with Session(self.PROGRAM, self.RENDER_TOOL, extra_env=env) as s, Driver(self, s) as d:
                d.open()
                values = fixture_sound(RATE // 2, 32)
                write_stereo(d.path("short.wav"), values, RATE)
                d.load("short.wav", values, RATE)
                d.see("the loaded sample")
                for how in ("button", "space"):
                    if how == "button":
                        d.press("play")
                    else:
                        d.key("space")
                    d.say("No sound output: ", open_end=True)  # and the library's reason
                    d.see("play by the %s says there is no sound, the label stays play" % how)
                d.select(100, 300)
                twisted, _, _ = d.twist(values, RATE)
                d.see("the twist works all the same")
                d.press("quit")
                d.message_box(scenario.QUIT_QUESTION, button="Don't save")
                self.assertEqual(s.wait_exit(), 0)
        finally:
            os.remove(alsa)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
