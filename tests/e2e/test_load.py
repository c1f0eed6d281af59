# SPDX-License-Identifier: GPL-3.0-or-later
"""Loading, end to end through the real file selector: an accepted file gives its dump on
standard output and its picture in the strip (files that are converted first: test_convert.py),
a refused file shows why in a message box and leaves the previous sample and picture, a cancel
leaves everything as it was, and each load opens the selector on the path of the one before.
The selector's list has a row of space between its entries, and its selected entry is white on
the black bar, the focus frame clear of its text.

Run: /usr/bin/python3 test_load.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, write_stereo, write_wav  # noqa: E402


TAKES = "Twirlix opens mono and stereo sound files."


def long_values():
    """12,345 frames over the whole range of values, the extremes, silence and the picture's
    zero among the first 100 frames that the dump shows."""
    rng = np.random.default_rng(3)
    values = rng.integers(0, 65536, size=(12345, 2)).astype(np.uint16)
    values[:6] = [(0, 65535), (65535, 0), (32768, 32768), (32767, 32769), (1, 65534), (0, 0)]
    return values


def short_values():
    """37 frames, fewer than the dump's 100 and the strip's 700 columns."""
    t = np.arange(37)
    return np.stack([32768 + 30000 * np.sin(t / 5.0), 32768 - 20000 * np.cos(t / 3.0)],
                    axis=1).astype(np.uint16)


def write_not_wav(path):
    with open(path, "w") as f:
        f.write("This is a text file, not a sound.\n" * 20)


# Refused files: name, how it is written (None: it does not exist), the message box's first
# and second lines (None: the library's own words, not checked), and the status line's text
# after "Refused NAME: " (None: not checked beyond that).
REFUSED = [
    ("six.wav", lambda p: write_wav(p, np.full((300, 6), -7000)),
     "This file is 16-bit with 6 channels.", TAKES, "6 channels"),
    ("text.wav", write_not_wav, "Cannot read this file as sound:", None, "not a readable sound file"),
    ("gone.wav", None, "Cannot open this file:", None, "file not found"),
]


class Loading(E2ECase):
    def test_the_selectors_list_has_its_rows_apart(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            folder = d.path("list")
            os.makedirs(folder)
            names = ["a.wav", "b.wav", "c.wav"]
            for name in names:
                write_stereo(os.path.join(folder, name), short_values())
            d.press("load")
            d.selector("Load a sample")
            d.type_path(folder + "/", enter=False)
            d.key("Return")  # into the folder: "../" (selected), then its files
            entries = ["../"] + names

            def legible(image):
                """None once the list shows the entries LIST_ROW rows apart, the first, its
                text white on the black bar, the focus frame clear of it; and between each
                two, a row that is all paper."""
                tops = [scenario.LIST_TOP + k * scenario.LIST_ROW for k in range(len(entries))]
                for k, (entry, y) in enumerate(zip(entries, tops)):
                    box = (scenario.LIST_X - 12, y, scenario.SELECTOR_BOX[2], y + scenario.FONT_HEIGHT - 1)
                    if not d.text.find(image, entry, box, inverted=k == 0):
                        return "%r is not %s at row %d" % (entry, "white on the bar" if k == 0 else "listed", y)
                x0, x1 = scenario.LIST_X - 12, scenario.LIST_X + 60
                paper = np.all(image[:, x0:x1] == 255, axis=(1, 2))
                for above, below in zip(tops, tops[1:]):
                    if not paper[above + scenario.FONT_HEIGHT:below].any():
                        return "no empty row between the entries at rows %d and %d" % (above, below)
                return None

            image = d.wait_for(legible, what="the selector's list, its rows apart")
            # The selected entry's text and its bar: two colours, the bar around the text.
            y = scenario.LIST_TOP
            cell = image[y:y + scenario.FONT_HEIGHT, scenario.LIST_X - 12:scenario.LIST_X + 12]
            self.assertEqual({tuple(c) for c in cell.reshape(-1, 3)}, {(0, 0, 0), (255, 255, 255)})
            self.assertTrue(np.all(image[y - 1, scenario.LIST_X - 12:scenario.LIST_X + 12] == 0),
                            "the bar reaches above the text")
            d.key("Escape")
            d.see("the dialog after the cancel")

    def test_accept_refuse_cancel_and_path(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            d.show(np.zeros((0, 2), dtype=np.uint16))
            long_wav, short_wav = long_values(), short_values()
            write_stereo(d.path("long.wav"), long_wav)
            write_stereo(d.path("short.wav"), short_wav, rate=22050)
            for name, writer, *_ in REFUSED:
                if writer:
                    writer(d.path(name))

            with self.subTest("before any load: the empty strip, nothing on the status line"):
                d.see("the first opening")

            with self.subTest("a cancel before the first load changes nothing"):
                d.press("load")
                d.selector("Load a sample")
                d.key("Escape")
                d.see("the dialog after the cancel")
                self.assertEqual(s.stdout_text(), "")

            with self.subTest("an accepted file: its dump and its picture"):
                d.load("long.wav", long_wav)
                d.see("the picture of long.wav")
                self.assertEqual(len(s.stdout_text().splitlines()), 100)

            with self.subTest("the next load opens on the path of the last, Return loads it"):
                d.press("load")
                field = d.selector("Load a sample")
                d.wait_field(field, d.path("long.wav"), "the path of the last load")
                d.key("Return")
                d.out.wait_for(scenario.dump_text(long_wav), "the dump of long.wav again")
                d.see("long.wav loaded again")

            d.select(200, 450)
            shown = s.stdout_text()
            for name, writer, why, detail, brief in REFUSED:
                with self.subTest("refused: " + name):
                    d.load(name)
                    d.message_box([why] + ([detail] if detail else []))
                    if brief is None:
                        d.say("Refused %s: " % name, open_end=True)
                    else:
                        d.say("Refused %s: %s" % (name, brief))
                    d.see("the previous picture, band and fields after refusing " + name)
                    self.assertEqual(s.stdout_text(), shown, "nothing is printed for " + name)

            with self.subTest("a cancel after a refusal changes nothing"):
                d.press("load")
                field = d.selector("Load a sample")
                d.wait_field(field, d.path(REFUSED[-1][0]), "the path of the last attempt")
                d.key("Escape")
                d.see("the dialog after the cancel")

            with self.subTest("the refusals and the cancel kept the sample: saved, it is long.wav"):
                d.save("kept.wav")
                d.see("the status after saving")
                d.wait_file(d.path("kept.wav"))
                saved = scenario.read_wav(d.path("kept.wav"))
                self.assertEqual((saved.rate, saved.channels, saved.sample_width),
                                 (44100, 2, 2))
                np.testing.assert_array_equal(saved.values, long_wav)

            with self.subTest("a sample of no frames: accepted, nothing to dump, twist or play"):
                none = np.zeros((0, 2), dtype=np.uint16)
                write_stereo(d.path("silent.wav"), none)
                d.load("silent.wav", none)
                d.see("the empty strip of silent.wav")
                d.press("Do the Twist")
                d.say("Nothing to twist: the sample is empty")
                d.see("the dialog after twisting nothing")
                self.assertEqual(s.stdout_text(), shown, "nothing is printed for silent.wav")

            with self.subTest("a second accepted file replaces the first"):
                d.load("short.wav", short_wav, rate=22050)
                d.see("the picture of short.wav")
                printed = s.stdout_text()
                self.assertEqual(printed, shown + scenario.dump_text(short_wav))
                self.assertEqual(len(printed[len(shown):].splitlines()), 37,
                                 "a line for each of the 37 frames")

            with self.subTest("a long file name gives way in its middle on the status line"):
                name = ("a_very_long_name_of_a_recording_made_in_the_studio_on_a_tuesday_"
                        "afternoon_take_seven_final_v2.wav")
                write_stereo(d.path(name), short_wav, rate=22050)
                d.load(name, short_wav, rate=22050)
                d.say("Loaded a_very_long_name_of_a_recording_ma..._afternoon_take_seven_final_v2.wav:"
                      " 22050 Hz, 0:00.001")
                d.see("the whole status line within the window")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
