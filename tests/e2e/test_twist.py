# SPDX-License-Identifier: GPL-3.0-or-later
"""The twist, end to end: load a file, drag a range, pick the options with the mouse, press
"Do the Twist"; the strip then shows the picture of the twisted data, the status line the
range and the clip count, and the file saved afterwards holds exactly the twisted values.
The expected data come from the project's straightforward twist (e2e_expect).

Run: /usr/bin/python3 test_twist.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Options, guard, write_stereo  # noqa: E402


def waves(frames, seed, amplitude):
    """Two different slow waves with some noise: a shape the strip shows column by column."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / frames
    left = amplitude * np.sin(2 * np.pi * 3 * t) * (0.6 + 0.4 * np.cos(2 * np.pi * 11 * t))
    right = amplitude * np.sign(np.sin(2 * np.pi * 5 * t)) * 0.7
    noise = rng.normal(0, amplitude / 10, size=(frames, 2))
    values = np.stack([left, right], axis=1) + noise
    return (32768 + np.clip(values, -32768, 32767)).astype(np.uint16)


def full_scale(frames, seed):
    """Both channels near the extremes (0x0000 and 0xFFFF included): turning them clips."""
    rng = np.random.default_rng(seed)
    values = rng.integers(0, 65536, size=(frames, 2)).astype(np.uint16)
    values[::7] = [0, 65535]
    values[3::7] = [65535, 65535]
    return values


# name, file, its rate, its values, drag from and to (view columns; the drag starts on the
# strip and may end beside it), options, presses of "Do the Twist" (twists compound), whether
# the twist must clip values.
CASES = [
    ("left, smooth, 3 rotations over columns 100..500", "calm.wav", 44100,
     lambda: waves(30000, 1, 12000), (100, 500), Options(True, False, False, 3), 1, False),
    ("0-180-0, right, linear, 8 rotations, dragged from 520 to past the right edge",
     "loud.wav", 48000, lambda: full_scale(40001, 2), (520, 760), Options(False, True, True, 8), 1,
     True),
    ("the whole strip of an odd-length full-scale sample, twisted twice", "odd.wav", 8000,
     lambda: full_scale(8001, 3), (0, 705), Options(True, False, True, 2), 2, True),
    ("0-180-0, smooth, right, 5 rotations over the narrow range 333..347", "calm.wav", 44100,
     lambda: waves(30000, 1, 12000), (333, 347), Options(False, True, False, 5), 1, False),
    # 3,858 frames: the last two are done one by one, past the last whole vector.
    ("0-180-0, smooth, left, 2 rotations over 200..290, whose last frames fill no vector",
     "calm.wav", 44100, lambda: waves(30000, 1, 12000), (200, 290), Options(False, False, False, 2),
     1, False),
    ("left, linear, 1 rotation over 0..350 of a short sample", "tiny.wav", 22050,
     lambda: waves(1001, 4, 30000), (0, 350), Options(True, False, True, 1), 1, True),
]


class Twisting(E2ECase):
    def test_twist_cases(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            written = {}
            for number, (name, file, rate, make, (start, stop), options, presses, clips) in \
                    enumerate(CASES):
                with self.subTest(name):
                    if file not in written:
                        written[file] = make()
                        write_stereo(d.path(file), written[file], rate)
                    values = written[file]
                    d.load(file, values, rate)
                    d.see("the picture of " + file)
                    d.choose_options(options)
                    d.select(start, stop)
                    for press in range(presses):
                        values, (first, end), clipped = d.twist(values, rate)
                        d.see("the picture after twist %d" % (press + 1))
                        guard(clips == (clipped > 0), "the case %s values, not %d"
                              % ("clips" if clips else "clips no", clipped))
                    out = "twisted-%d.wav" % number
                    d.save(out)
                    d.see("the status after saving")
                    d.wait_file(d.path(out))
                    saved = scenario.read_wav(d.path(out))
                    self.assertEqual((saved.rate, saved.channels, saved.sample_width,
                                      saved.format_tag), (rate, 2, 2, 1))
                    np.testing.assert_array_equal(saved.values, values)
                    # The saved file differs from the loaded one, and only within the range.
                    changed = np.nonzero(np.any(saved.values != written[file], axis=1))[0]
                    self.assertTrue(len(changed), "the twist changed no frame")
                    self.assertTrue(first <= changed.min() and changed.max() < end,
                                    "frames %d..%d changed, outside %d..%d"
                                    % (changed.min(), changed.max(), first, end))

            with self.subTest("a click selects no frames: the twist changes nothing"):
                values = written["calm.wav"]
                d.load("calm.wav", values, 44100)
                d.select(250, 250)
                d.press("Do the Twist")
                d.say("", open_end=True)
                d.see("the picture as loaded")
                d.save("untouched.wav")
                d.see("the status after saving")
                d.wait_file(d.path("untouched.wav"))
                np.testing.assert_array_equal(scenario.read_wav(d.path("untouched.wav")).values,
                                              values)

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
