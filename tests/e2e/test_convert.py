# SPDX-License-Identifier: GPL-3.0-or-later
"""Opening files that are not 16-bit stereo, end to end: an 8-bit file asks before it is
widened to 16 bits, Cancel and Esc keep the sample that was there, Convert loads the widened
values (their dump, their picture) and a save writes them in 16 bits and says so; a 24-bit
stereo file opens with no question and keeps its 24-bit values (the dump their 16-bit copy
that is heard, the picture their top 16 bits), and a save writes them as 24 bits; a mono file
loads as two equal channels; a file of six channels is refused with its count; a 16-bit stereo
file still opens without a question.

Run: /usr/bin/python3 test_convert.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, unsigned, write_stereo, write_wav  # noqa: E402


DEEP_RATE = 48000
EIGHT_RATE = 11025
MONO_RATE = 22050


def first_values():
    """A 16-bit stereo sample to have loaded before the others: 500 frames."""
    rng = np.random.default_rng(11)
    return rng.integers(2000, 63000, size=(500, 2)).astype(np.uint16)


def deep_values():
    """3,001 frames of 24-bit values (signed), the extremes among the first 100 frames."""
    rng = np.random.default_rng(24)
    values = rng.integers(-(1 << 23), 1 << 23, size=(3001, 2))
    values[:4] = [((1 << 23) - 1, -(1 << 23)), (0, 0), (-(1 << 23), (1 << 23) - 1), (255, -129)]
    return values


def eight_bit_values():
    """2,000 frames of 8-bit values as WAV keeps them (unsigned, 128 for silence), the
    extremes among the first frames."""
    rng = np.random.default_rng(8)
    values = rng.integers(0, 256, size=(2000, 2))
    values[:3] = [(0, 255), (128, 128), (255, 0)]
    return values


def widened(eight):
    """8-bit WAV values widened exactly to 16-bit program values."""
    return unsigned((np.asarray(eight, dtype=np.int64) - 128) * 256)


def mono_values():
    """1,234 signed 16-bit values: a slow sine over the range and the extremes."""
    t = np.arange(1234)
    values = (32000 * np.sin(t / 37.0)).astype(np.int64)
    values[:3] = [-32768, 32767, 0]
    return values


def ask_to_load(d, name):
    """Load, the name typed into the selector, Return: the program reads the file's header."""
    d.open_command("load", "button")
    d.choose_file("Load a sample", d.path(name))


class Converting(E2ECase):
    def test_ask_convert_cancel_deep_mono_and_six_channels(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            first, eight, deep, mono = first_values(), eight_bit_values(), deep_values(), mono_values()
            write_stereo(d.path("first.wav"), first)
            write_wav(d.path("eight.wav"), eight, rate=EIGHT_RATE, sample_width=1)
            write_wav(d.path("deep.wav"), deep, rate=DEEP_RATE, sample_width=3)
            write_wav(d.path("mono.wav"), mono, rate=MONO_RATE)
            mono24 = deep[:, 0]
            write_wav(d.path("mono24.wav"), mono24, rate=DEEP_RATE, sample_width=3)
            write_wav(d.path("six.wav"), np.tile(mono[:300, None], (1, 6)))
            question = ["eight.wav is 8-bit stereo, %d Hz." % EIGHT_RATE,
                        "Twirlix works in 16 bits: convert it?"]

            with self.subTest("a 16-bit stereo file opens as before, without a question"):
                d.load("first.wav", first)
                d.see("the picture of first.wav")
            shown = s.stdout_text()

            for answer, how in (("Cancel", dict(button="Cancel")), ("Esc", dict(key="Escape"))):
                with self.subTest("an 8-bit file asks; %s keeps the sample there" % answer):
                    ask_to_load(d, "eight.wav")
                    d.message_box(question, **how)
                    d.see("first.wav and its status line after %s" % answer)
                    self.assertEqual(s.stdout_text(), shown, "nothing is printed after " + answer)

            with self.subTest("Convert: the widened values' dump and picture, the status line"):
                wide = widened(eight)
                d.out.read_new()  # what follows is the dump of eight.wav
                ask_to_load(d, "eight.wav")
                d.message_box(question, button="Convert")
                d.accepted("eight.wav", wide, EIGHT_RATE)
                d.say("Converted eight.wav from 8-bit, %d Hz" % EIGHT_RATE)
                d.out.wait_for(scenario.dump_text(wide), "the dump of eight.wav")
                d.see("the picture of the widened eight.wav")

            with self.subTest("saved, the widened sample is 16-bit; the save says so"):
                d.save("eight16.wav")
                d.say("Saved eight16.wav (16-bit)")
                d.see("the save's status line after a widened load")
                d.wait_file(d.path("eight16.wav"))
                saved = scenario.read_wav(d.path("eight16.wav"))
                self.assertEqual((saved.rate, saved.channels, saved.sample_width),
                                 (EIGHT_RATE, 2, 2))
                np.testing.assert_array_equal(saved.values, wide)

            with self.subTest("a 24-bit file opens with no question and keeps its 24 bits"):
                d.load("deep.wav", deep, DEEP_RATE, kind="24-bit WAV", form="int24")
                nearest = scenario.nearest_16("int24", deep).astype(np.int64)
                self.assertLessEqual(int(np.max(np.abs(d.values - nearest))), 1,
                                     "the heard copy lies within its dither of the values")
                d.see("the picture of deep.wav's top 16 bits")

            with self.subTest("saved under a new name, the 24-bit values are written as they are"):
                d.save("deep-copy.wav")
                d.see("the save's status line after a 24-bit load")
                d.wait_file(d.path("deep-copy.wav"))
                saved = d.expect.read_sound(d.path("deep-copy.wav"))
                self.assertEqual((saved.format, saved.channels, saved.rate),
                                 ("wav-24", 2, DEEP_RATE))
                np.testing.assert_array_equal(saved.data, deep)

            with self.subTest("a mono file (Return: Convert) loads as two equal channels"):
                d.out.read_new()  # what follows is the dump of mono.wav
                ask_to_load(d, "mono.wav")
                d.message_box(["mono.wav is 16-bit mono, %d Hz." % MONO_RATE,
                               "Twirlix works in stereo: convert it?"], key="Return")
                both = np.stack([unsigned(mono)] * 2, axis=1)
                d.accepted("mono.wav", both, MONO_RATE)
                d.say("Converted mono.wav from 16-bit mono, %d Hz" % MONO_RATE)
                d.out.wait_for(scenario.dump_text(both), "the dump of mono.wav")
                d.see("mono.wav in both channels")
                d.save("mono16.wav")
                d.say("Saved mono16.wav (16-bit)")
                d.see("the save's status line after a converted load")
                d.wait_file(d.path("mono16.wav"))
                np.testing.assert_array_equal(scenario.read_wav(d.path("mono16.wav")).values, both)

            with self.subTest("a 24-bit mono file is heard and dumped with equal channels"):
                d.out.read_new()  # what follows is the dump of mono24.wav
                ask_to_load(d, "mono24.wav")
                d.message_box(["mono24.wav is 24-bit mono, %d Hz." % DEEP_RATE,
                               "Twirlix works in stereo: convert it?"], key="Return")
                both24 = np.stack([mono24] * 2, axis=1)
                d.accepted("mono24.wav", both24, DEEP_RATE, form="int24")
                d.say("Converted mono24.wav from 24-bit mono, %d Hz" % DEEP_RATE)
                heard = d.expect.heard("int24", both24)
                np.testing.assert_array_equal(heard[:, 0], heard[:, 1])
                d.out.wait_for(scenario.dump_text(heard), "the dump of mono24.wav, its channels equal")
                d.see("mono24.wav in both channels")

            with self.subTest("six channels: refused with their count; the sample stays"):
                before = s.stdout_text()
                ask_to_load(d, "six.wav")
                d.message_box(["This file is 16-bit with 6 channels.",
                               "Twirlix opens mono and stereo sound files."])
                d.say("Refused six.wav: 6 channels")
                d.see("mono24.wav kept after refusing six.wav")
                self.assertEqual(s.stdout_text(), before, "nothing is printed for six.wav")

            with self.subTest("after a 16-bit stereo load, a save says no more than before"):
                d.load("first.wav", first)
                d.see("first.wav again")
                d.save("first-again.wav")
                d.see("the plain save's status line")
                d.wait_file(d.path("first-again.wav"))
                np.testing.assert_array_equal(scenario.read_wav(d.path("first-again.wav")).values,
                                              first)

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
