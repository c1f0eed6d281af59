# SPDX-License-Identifier: GPL-3.0-or-later
"""The stereo field panel, end to end: after a load it shows the whole sample's goniometer,
correlation and peaks, after a drag the selection's, after a 0-180-0 twist those of the twisted
data; while a voice plays it follows what is heard, and when the voice stops it shows the
selection again. The whole window is held against e2e_render, which draws the panel with the
program's own code; the texts and the goniometer's geometry are also worked out here, from the
values, on their own.

Run: /usr/bin/python3 test_stereo_field.py PATH/twirlix PATH/e2e_render
"""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
import scenario  # noqa: E402
from scenario import Driver, E2ECase, Options, guard, write_stereo  # noqa: E402

RATE = 44100
SILENCE = 32768


def left_tone(frames, amplitude=16384):
    """A 441 Hz tone in the left channel, silence in the right."""
    t = np.arange(frames)
    values = np.full((frames, 2), SILENCE, dtype=np.uint16)
    values[:, 0] = SILENCE + np.round(amplitude * np.sin(2 * np.pi * 441 * t / RATE)).astype(int)
    return values


def signed(values):
    return values.astype(np.int64) - SILENCE


def correlation_text(values):
    """"correlation: " and sum(L R) / sqrt(sum(L^2) sum(R^2)) with a sign and two decimals, 0
    when a channel is silent."""
    v = signed(values)
    ll, rr, lr = (int(np.sum(v[:, 0] * v[:, 0])), int(np.sum(v[:, 1] * v[:, 1])),
                  int(np.sum(v[:, 0] * v[:, 1])))
    r = lr / math.sqrt(ll * rr) if ll and rr else 0.0
    text = "%+.2f" % r
    return "correlation: " + ("+0.00" if text == "-0.00" else text)


def peaks_text(values):
    def db(peak):
        if peak == 0:
            return "-inf"
        text = "%.1f" % (20 * math.log10(peak / 32768))
        return "0.0" if text == "-0.0" else text
    peak_l, peak_r = (int(np.max(np.abs(signed(values)[:, c]))) for c in (0, 1))
    return "peak L %s dB  R %s dB" % (db(peak_l), db(peak_r))


def scope_box():
    x, y = dialog.FIELD[:2]
    return (x, y, x + dialog.GONIOMETER_PX - 1, y + dialog.GONIOMETER_PX - 1)


def texts_box():
    x, y, w, h = dialog.FIELD
    return (x + dialog.GONIOMETER_PX, y, x + w - 1, y + h - 1)


class StereoField(E2ECase):
    def empty_scope(self, s):
        """The goniometer with no points, as the panel draws it with no sample."""
        x0, y0, x1, y1 = scope_box()
        image = s.renderer.draw([("canvas", 800, 550, 255, 255, 255),
                                 dialog.field_command(dialog.NO_FIELD)])
        return image[y0:y1 + 1, x0:x1 + 1]

    def points(self, d, image, empty):
        """The goniometer's pixels that differ from the empty one: (x, y) from its centre, y
        upward."""
        x0, y0, x1, y1 = scope_box()
        ys, xs = np.nonzero(np.any(image[y0:y1 + 1, x0:x1 + 1] != empty, axis=2))
        half = dialog.GONIOMETER_PX // 2
        return xs - half, half - ys

    def see_numbers(self, d, values, what):
        """The panel's texts, as worked out here from the values it shows."""
        for text in (correlation_text(values), peaks_text(values)):
            d.wait_text(text, box=texts_box(), what="%s: %r" % (what, text))

    def test_selection_twist_and_playback(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            empty = self.empty_scope(s)
            values = left_tone(3 * RATE)
            write_stereo(d.path("left.wav"), values, RATE)

            with self.subTest("with no sample: an empty goniometer, 0 and no peaks"):
                d.show(np.zeros((0, 2), dtype=np.uint16))
                d.see("the empty panel")
                d.wait_text("correlation: +0.00", box=texts_box())
                d.wait_text("peak L -inf dB  R -inf dB", box=texts_box())

            with self.subTest("a left-only tone lies on the up-left diagonal, correlation 0"):
                d.load("left.wav", values, RATE)
                screen = d.see("the panel of the whole tone")
                self.see_numbers(d, values, "the whole tone")
                guard(correlation_text(values) == "correlation: +0.00", "a silent right channel")
                x, y = self.points(d, screen, empty)
                self.assertTrue(len(x) > 20 and np.all(x == -y) and x.min() < -20,
                                "the points leave the up-left diagonal: %s" % list(zip(x, y))[:10])

            with self.subTest("a selection shows its own frames"):
                d.select(300, 500)
                d.see("the panel of the selection")
                first, end = d.field_frames()
                guard(0 < first < end < len(values), "a part of the tone")

            with self.subTest("after a 0-180-0 twist: the twisted data's picture and numbers"):
                d.choose_options(Options(full_turn=False, right=True, linear=True, rotations=1))
                twisted, (first, end), _ = d.twist(values, RATE)
                screen = d.see("the panel of the twisted selection")
                self.see_numbers(d, twisted[first:end], "the twisted selection")
                x, y = self.points(d, screen, empty)
                self.assertTrue(np.any(x != -y), "the twist moved no point off the L diagonal")

            with self.subTest("while playing it follows what is heard, then shows the selection"):
                d.press("play")
                d.state.play_label = "stop"
                d.say("", open_end=True)
                d.see("the label stop")
                # Heard first: the tone as loaded, left only, before the selection.
                d.wait_text(peaks_text(values), box=texts_box(), timeout=5,
                            what="the peaks of the left-only part being heard")
                # Then the twisted part, where the right channel sounds too.

                def right_heard(image):
                    x, y = self.points(d, image, empty)
                    return None if np.any(x != -y) else "only the left channel's diagonal"
                d.wait_for(right_heard, timeout=5, what="the twisted part being heard")
                d.state.play_label = "play"
                d.see("the selection's panel after the end", timeout=10)

                d.press("play")
                d.state.play_label = "stop"
                d.see("the label stop again")
                d.wait_text(peaks_text(values), box=texts_box(), timeout=5,
                            what="the left-only part heard again")
                d.press("play")  # stop
                d.state.play_label = "play"
                d.say("Stopped")
                d.see("the selection's panel after stop")

            with self.subTest("help says what a negative correlation means"):
                d.press("help")
                d.read_help(["a negative correlation marks material",
                             "that cancels when summed to mono.", "OK"])
                d.see("the dialog after help")

            d.press("quit")
            d.message_box(scenario.QUIT_QUESTION, button="Don't save")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
