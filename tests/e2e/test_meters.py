# SPDX-License-Identifier: GPL-3.0-or-later
"""The level meters, end to end with real sound: a tone at -30 dBFS with a short burst at -6 dBFS
in its left channel is played, and the window is read all along. Each bar's length (read from
the screen, 3 rows a dB) follows its channel's level, the left's held peak reads "-6.0" for
about 1.5 s after the burst has passed while -30 plays, then falls back to "-30.0", the right's
reads "-30.0" throughout; a full-scale passage in the left channel lights its clip mark, which
stays once the play has ended, the meters otherwise at rest; a click on it clears it. A float
file whose left channel goes to 1.5 is measured as its floats: its held peak reads "+3.5".

Run: /usr/bin/python3 test_meters.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import FONT_HEIGHT, Driver, E2ECase  # noqa: E402

RATE = 44100
TONE_HZ = 1000
# The panel's parts (see meter_picture.h), from the panel's top left corner.
BAR_X = (30, 75)
BAR_W = 37
BAR_TOP, BAR_ROWS = 12, 180
CLIP_Y, CLIP_H = 0, 10
TEXT_Y = BAR_TOP + BAR_ROWS + 1
TROUGH = (215, 215, 215)
CLIP_LIT = (220, 30, 30)
ROWS_PER_DB = 3
HOLD_S = 1.5


def rows_of(dbfs):
    """The rows a level lights, as the meter draws it."""
    return max(0, min(BAR_ROWS, int(round((dbfs + 60) * ROWS_PER_DB))))


def tone(seconds, fraction, phase_frames=0):
    """A sine of TONE_HZ at `fraction` of full scale, as signed values."""
    n = int(round(seconds * RATE))
    t = (np.arange(n) + phase_frames) / RATE
    return fraction * np.sin(2 * np.pi * TONE_HZ * t)


def at_dbfs(dbfs):
    return 10 ** (dbfs / 20)


class Timeline:
    """A two-channel sound made of parts, each a number of seconds of a level for each channel
    (a fraction of full scale), and when each part starts."""

    def __init__(self, parts):
        self.parts = parts
        left, right, self.starts, at = [], [], [], 0
        for seconds, lf, rf in parts:
            self.starts.append(at / RATE)
            left.append(tone(seconds, lf, at))
            right.append(tone(seconds, rf, at))
            at += len(left[-1])
        self.left, self.right = np.concatenate(left), np.concatenate(right)

    def program_values(self):
        """As 16-bit program values (unsigned, silence 32768), held within full scale."""
        both = np.stack([self.left, self.right], axis=1) * 32768
        return (np.clip(np.round(both), -32768, 32767) + 32768).astype(np.uint16)

    def floats(self):
        return np.stack([self.left, self.right], axis=1).astype(np.float32)


class Reading:
    """What the meters show in one read of the panel."""

    def __init__(self, at, panel, texts):
        self.at = at
        self.rows = tuple(self.bar_rows(panel, c) for c in (0, 1))
        self.clips = tuple(bool(np.all(panel[CLIP_Y + 3, BAR_X[c] + 3:BAR_X[c] + BAR_W - 3]
                                       == CLIP_LIT)) for c in (0, 1))
        self.texts = tuple(texts.read(panel, c) for c in (0, 1))

    @staticmethod
    def bar_rows(panel, c):
        """The bar's rows that are not the trough, from its bottom up to the first that is."""
        column = panel[BAR_TOP:BAR_TOP + BAR_ROWS, BAR_X[c] + BAR_W // 2][::-1]
        trough = np.all(column == TROUGH, axis=1)
        return int(np.argmax(trough)) if trough.any() else BAR_ROWS


class PeakTexts:
    """Reads a held peak's value under its bar: the texts the meter can write, right-aligned
    to the bar (five characters reach 2 pixels left of it), each drawn with the library's font
    and matched whole."""

    CELL_W = 8 * 5

    def __init__(self, font):
        candidates = ["-inf", "<-60", "0.0"] + ["%.1f" % (-k / 10) for k in range(1, 601)] + [
            "+%.1f" % (k / 10) for k in range(1, 100)]
        self.texts = candidates
        cells = []
        for text in candidates:
            cell = np.full((FONT_HEIGHT, self.CELL_W, 3), 255, dtype=np.uint8)
            font.paint(cell, self.CELL_W - 8 * len(text), 0, text)
            cells.append(cell)
        self.cells = np.stack(cells)

    def read(self, panel, c):
        right = BAR_X[c] + BAR_W
        shown = panel[TEXT_Y:TEXT_Y + FONT_HEIGHT, right - self.CELL_W:right]
        if np.all(shown == 255):
            return ""
        same = np.all(self.cells == shown[None], axis=(1, 2, 3))
        return self.texts[int(np.argmax(same))] if same.any() else "?"


class Meters(E2ECase):
    def panel(self, d):
        x, y, w, h = dialog.METERS
        return d.grab((x, y, x + w - 1, y + h - 1))

    def play_and_read(self, d, texts, seconds):
        """Presses play and reads the meters until the play has ended; returns the readings
        from the first one that shows a level."""
        d.press("play")
        d.state.play_label = "stop"
        readings = []
        deadline = time.monotonic() + seconds + 10
        while time.monotonic() < deadline:
            r = Reading(time.monotonic(), self.panel(d), texts)
            if r.texts != ("", "") or readings:
                readings.append(r)
            if readings and r.texts == ("", ""):
                break  # at rest again: the play has ended
            time.sleep(0.005)
        self.assertTrue(readings and readings[-1].texts == ("", ""),
                        "the meters came to rest after the play")
        d.state.play_label = "play"
        d.say("Played to the end")
        return readings[:-1]

    def test_levels_held_peak_and_clip(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            texts = PeakTexts(d.font)
            quiet, burst = at_dbfs(-30), at_dbfs(-6)
            sound = Timeline([(1.0, quiet, quiet), (0.15, burst, quiet), (2.35, quiet, quiet),
                              (0.1, 1.0, quiet), (0.5, quiet, quiet)])
            values = sound.program_values()
            d.expect.write_sound(d.path("tone.wav"), "wav-16", values.astype(np.int32) - 32768,
                                 RATE)
            d.load("tone.wav", values, RATE)
            with self.subTest("at rest: empty bars, no values, no clip mark"):
                d.see("the meters at rest after the load")

            readings = self.play_and_read(d, texts, len(values) / RATE)
            shown = ["%.3f %s %s %s" % (r.at - readings[0].at, r.rows, r.texts, r.clips)
                     for r in readings]
            print("%d readings of the meters" % len(readings), file=sys.stderr)
            trace = "\n".join(shown)

            with self.subTest("the right bar and its held peak stay at -30 dBFS"):
                right_rows = [r.rows[1] for r in readings]
                self.assertLessEqual(max(abs(v - rows_of(-30)) for v in right_rows), 1, trace)
                self.assertEqual({r.texts[1] for r in readings}, {"-30.0"}, trace)
                self.assertFalse(any(r.clips[1] for r in readings), trace)

            # The left channel's course: the burst's onset, where the bar first rises above
            # -30 dBFS; the first read of its held peak at -6.0 (a read or two between them can
            # show a block that holds only the burst's first values); the held peak back at
            # -30.0; the reads where the bar stands at -6 dBFS, and the first after them where
            # it is back at -30.
            near = lambda rows, dbfs: abs(rows - rows_of(dbfs)) <= 1  # noqa: E731
            onset = next(i for i, r in enumerate(readings) if r.rows[0] > rows_of(-30) + 1)
            first_burst = next(i for i, r in enumerate(readings) if r.texts[0] == "-6.0")
            back = next((i for i in range(first_burst, len(readings))
                         if readings[i].texts[0] != "-6.0"), len(readings) - 1)
            loud = [i for i in range(first_burst, back) if near(readings[i].rows[0], -6)]
            burst_gone = next((i for i in range(loud[-1] if loud else back, back)
                               if near(readings[i].rows[0], -30)), back)
            with self.subTest("the left bar follows the tone, then the burst"):
                before = readings[:onset]
                self.assertGreater(len(before), 10, trace)
                self.assertTrue(all(near(r.rows[0], -30) for r in before), trace)
                self.assertEqual({r.texts[0] for r in before}, {"-30.0"}, trace)
                self.assertLess(readings[first_burst].at - readings[onset].at, 0.1,
                                "the burst's first block read as such\n" + trace)
                self.assertGreaterEqual(len(loud), 2, "the bar reached -6 dBFS\n" + trace)
                # Between the burst and the full-scale passage, the bar is at -30 or at -6 (or
                # in a read taken while it moved between them).
                between = [r.rows[0] for r in readings[first_burst:back]]
                settled = [v for v in between if near(v, -30) or near(v, -6)]
                self.assertGreater(len(settled), 0.9 * len(between), trace)

            with self.subTest("the held peak reads -6.0 for 1.5 s after the burst, then -30.0"):
                held = readings[back].at - readings[burst_gone].at
                print("the held peak stayed %.3f s after the burst left the bar" % held,
                      file=sys.stderr)
                self.assertGreater(held, HOLD_S - 0.15, trace)
                self.assertLess(held, HOLD_S + 0.3, trace)
                self.assertEqual(readings[back].texts[0], "-30.0", trace)
                self.assertTrue(near(readings[back].rows[0], -30), trace)

            with self.subTest("the full-scale passage fills the bar and lights the clip mark"):
                lit = next(i for i, r in enumerate(readings) if r.clips[0])
                self.assertGreater(lit, back, trace)
                self.assertTrue(all(r.clips[0] for r in readings[lit:]), trace)
                self.assertIn(BAR_ROWS, [r.rows[0] for r in readings[lit:]], trace)
                self.assertEqual(readings[lit].texts[0], "0.0", trace)
                # 16 bits hold 32767 at most: -0.0003 dBFS, written "0.0".

            with self.subTest("once the play ends the meters rest, the clip mark stays"):
                d.state.clips = (True, False)
                d.see("the meters at rest with the left clip mark")

            with self.subTest("a click on the clip mark clears it"):
                x, y = dialog.METERS[0] + BAR_X[0] + BAR_W // 2, dialog.METERS[1] + CLIP_H // 2
                d.click((x, y))
                d.state.clips = (False, False)
                d.see("the clip mark cleared")

    def test_floats_over_full_scale(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            texts = PeakTexts(d.font)
            quiet = at_dbfs(-30)
            sound = Timeline([(0.4, quiet, quiet), (0.2, 1.5, quiet), (0.4, quiet, quiet)])
            floats = sound.floats()
            d.expect.write_sound(d.path("overs.wav"), "wav-float", floats, RATE)
            d.load("overs.wav", floats, RATE, kind="32-bit float WAV", form="float")
            readings = self.play_and_read(d, texts, len(floats) / RATE)
            trace = "\n".join("%s %s %s" % (r.rows, r.texts, r.clips) for r in readings)
            with self.subTest("the floats' peak beyond full scale, the left clip mark lit"):
                self.assertIn("+3.5", [r.texts[0] for r in readings], trace)
                self.assertEqual({r.texts[1] for r in readings}, {"-30.0"}, trace)
                self.assertTrue(readings[-1].clips[0] and not readings[-1].clips[1], trace)
            d.state.clips = (True, False)
            d.see("the meters at rest with the left clip mark")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
