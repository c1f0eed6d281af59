# SPDX-License-Identifier: GPL-3.0-or-later
"""Saving, end to end through the real file selector: load, drag, twist, save under a name
typed without extension; the file holds exactly the twisted values as a plain PCM WAV and
loads back bit for bit. An existing file is overwritten only after "Yes"; "No" (and Return,
which answers "No") leads back to the selector for another name; "No", a cancel and a folder
that does not exist leave every file as it was.

Run: /usr/bin/python3 test_save.py PATH/twirlix PATH/e2e_render
"""

import errno
import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Options, folder_state, write_stereo  # noqa: E402

RATE = 32000


def source_values():
    rng = np.random.default_rng(11)
    t = np.arange(24001)
    left = 32768 + 25000 * np.sin(t / 400.0) + rng.normal(0, 3000, len(t))
    right = 32768 + 25000 * np.cos(t / 170.0) + rng.normal(0, 3000, len(t))
    return np.clip(np.stack([left, right], axis=1), 0, 65535).astype(np.uint16)


class Saving(E2ECase):
    def test_save_overwrite_cancel_failure(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            first = d.open()
            values = source_values()
            write_stereo(d.path("source.wav"), values, RATE)
            keep = np.zeros((500, 2), dtype=np.uint16) + np.arange(500)[:, None].astype(np.uint16)
            write_stereo(d.path("keep.wav"), keep, 11025)

            with self.subTest("without a sample, save opens nothing"):
                before = folder_state(d.files)
                d.press("save")
                time.sleep(1.5)
                self.assertEqual(d.text.find(d.grab(), "Save the sample"), [])
                self.assertIsNone(d.mismatch(d.wait_steady(), first, dialog.dialog_mask()))
                self.assertEqual(folder_state(d.files), before)

            d.load("source.wav", values, RATE)
            d.choose_options(Options(full_turn=True, right=False, linear=False, rotations=4))
            d.select(150, 600)
            values, _, _ = d.twist(values, RATE)
            d.see("the twisted picture")

            with self.subTest("the selector opens on the loaded file's path"):
                d.press("save")
                field = d.selector("Save the sample")
                d.wait_field(field, d.path("source.wav"), "the path of the last load")
                d.key("Escape")

            # The name the file gets; should it be another, later steps go on with that one.
            result = "result.wav"
            with self.subTest("a name without extension gets .wav; the file is the twisted data"):
                before = set(os.listdir(d.files))

                def new_files():  # the data goes to a hidden file first, renamed when complete
                    return {n for n in set(os.listdir(d.files)) - before if n[0] != "."}

                d.save("result.wav", typed="result")
                deadline = time.monotonic() + 10
                while not new_files():
                    self.assertLess(time.monotonic(), deadline, "no file was written")
                    time.sleep(0.05)
                (result,) = new_files()
                d.say("Saved " + result)
                self.assertEqual(result, "result.wav")
                d.see("the status after saving")
                saved = scenario.read_wav(d.path(result))
                self.assertEqual((saved.rate, saved.channels, saved.sample_width,
                                  saved.format_tag), (RATE, 2, 2, 1))
                np.testing.assert_array_equal(saved.values, values)

            with self.subTest("the next save opens on the saved file's path"):
                d.press("save")
                field = d.selector("Save the sample")
                d.wait_field(field, d.path(result), "the path of the last save")
                d.key("Escape")
                d.see("the dialog after the cancel")

            with self.subTest("a cancel writes nothing"):
                before = folder_state(d.files)
                d.press("save")
                d.selector("Save the sample")
                d.key("Escape")
                d.see("the dialog after the cancel")
                self.assertEqual(folder_state(d.files), before)

            with self.subTest("overwriting an existing file: No writes nothing"):
                before = folder_state(d.files)
                d.save("keep.wav", overwrite="No")
                d.see("the dialog after No")
                self.assertEqual(folder_state(d.files), before)

            with self.subTest("Return keeps an existing file and leads back to another name"):
                before = folder_state(d.files)
                d.save("keep.wav", overwrite="Return", instead="other.wav")
                d.see("the status after saving under another name")
                d.wait_file(d.path("other.wav"))
                np.testing.assert_array_equal(scenario.read_wav(d.path("other.wav")).values,
                                              values)
                after = folder_state(d.files)
                del after["other.wav"]
                self.assertEqual(after, before, "keep.wav is left as it was")
                os.remove(d.path("other.wav"))

            with self.subTest("a folder that does not exist: the reason shown, nothing written"):
                before = folder_state(d.files)
                d.press("save")
                d.choose_file("Save the sample", d.path("gone/x.wav"))
                d.message_box([os.strerror(errno.ENOENT)])
                d.say("Not saved x.wav: ", open_end=True)
                d.see("the dialog after the failed save")
                self.assertEqual(folder_state(d.files), before)

            with self.subTest("overwriting an existing file: Yes writes the sample"):
                d.save("keep.wav", overwrite="Yes")
                d.see("the status after saving")
                deadline = time.monotonic() + 10
                while scenario.read_wav(d.path("keep.wav")).rate != RATE:
                    self.assertLess(time.monotonic(), deadline, "keep.wav was not overwritten")
                    time.sleep(0.05)
                np.testing.assert_array_equal(scenario.read_wav(d.path("keep.wav")).values, values)
                self.assertEqual(sorted(os.listdir(d.files)),
                                 sorted(["keep.wav", result, "source.wav"]),
                                 "no file is left beside the saved ones")

            with self.subTest("the saved file loads back bit for bit"):
                d.load(result, values, RATE)
                d.see("the picture of the saved file")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
