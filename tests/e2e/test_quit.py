# SPDX-License-Identifier: GPL-3.0-or-later
"""The question before a quit or a load drops a twist not saved, end to end: "Save" (and
Return) saves through the file selector as the save button does and goes on only once the
file is written, a save cancelled in the selector or refused keeps the program where it was,
"Don't save" goes on without writing anything, and "Cancel" (and Esc) keeps the twist.

Run: /usr/bin/python3 test_quit.py PATH/twirlix PATH/e2e_render
"""

import errno
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (LOAD_QUESTION, QUIT_QUESTION, Driver, E2ECase, Options,  # noqa: E402
                      fixture_sound, folder_state, write_stereo)

RATE = 22050
OPTIONS = Options(full_turn=True, right=True, linear=True, rotations=2)

# How the question is answered to stay: the Cancel button, or a key; each leaves the twist in
# place and nothing written.
STAYING = ({"button": "Cancel"}, {"key": "Escape"}, {"key": "c"})


class UnsavedQuestion(E2ECase):
    def twisted(self, d, name, seed):
        """Loads a new file `name` and twists columns 100..500 of it: returns its values as
        loaded and as twisted."""
        values = fixture_sound(RATE, seed)
        write_stereo(d.path(name), values, RATE)
        d.load(name, values, RATE)
        d.choose_options(OPTIONS)
        d.select(100, 500)
        twisted, _, _ = d.twist(values, RATE)
        d.see("the twist of " + name)
        return values, twisted

    def stays(self, s, d, question, command, answer, what):
        """`command` asks `question`, answered with `answer`: the program stays, nothing is
        written."""
        before = folder_state(d.files)
        d.open_command(*command)
        d.message_box(question, **answer)
        d.see("the twist kept after " + what)
        self.assertIsNone(s.app.poll(), "the program ended after " + what)
        self.assertEqual(folder_state(d.files), before, "a file was written after " + what)

    def save_cancelled_or_refused(self, s, d, question, command):
        """Save (by Return and by its button), then a cancel in the selector and a save into a
        folder that does not exist: each keeps the program where it was."""
        for answer in ({"key": "Return"}, {"button": "Save"}):
            with self.subTest("%s, then Esc in the selector: nothing written, nothing done"
                              % answer):
                before = folder_state(d.files)
                d.open_command(*command)
                d.message_box(question, **answer)
                d.selector("Save the sample")
                d.key("Escape")
                d.see("the twist kept after the save was cancelled")
                self.assertIsNone(s.app.poll())
                self.assertEqual(folder_state(d.files), before)
        with self.subTest("Save into a folder that does not exist: the reason, nothing done"):
            before = folder_state(d.files)
            d.open_command(*command)
            d.message_box(question, button="Save")
            d.choose_file("Save the sample", d.path("gone/x.wav"))
            d.message_box(["Cannot save the sample:", os.strerror(errno.ENOENT)])
            d.say("Not saved x.wav: ", open_end=True)
            d.see("the twist kept after the failed save")
            self.assertIsNone(s.app.poll())
            self.assertEqual(folder_state(d.files), before)

    def test_quit_saves_on_return_and_stays_on_cancel(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            _, twisted = self.twisted(d, "song.wav", 5)
            for answer in STAYING:
                with self.subTest("quit answered %r stays" % answer):
                    self.stays(s, d, QUIT_QUESTION, ("quit", "button"), answer, "quit %r" % answer)
            with self.subTest("the window's close button asks the same"):
                s.close_window()
                d.message_box(QUIT_QUESTION, button="Cancel")
                d.see("the twist kept after the close button's question")
                self.assertIsNone(s.app.poll())
            self.save_cancelled_or_refused(s, d, QUIT_QUESTION, ("quit", "button"))
            with self.subTest("Return saves through the selector, then quits"):
                d.press("quit")
                d.message_box(QUIT_QUESTION, key="Return")
                d.choose_file("Save the sample", d.path("kept.wav"))
                self.assertEqual(s.wait_exit(), 0)
                np.testing.assert_array_equal(scenario.read_wav(d.path("kept.wav")).values,
                                              twisted)

    def test_quit_by_the_save_button_and_by_dont_save(self):
        for answer in ("Save", "Don't save"):
            with self.subTest(answer), Session(self.PROGRAM, self.RENDER_TOOL) as s, \
                    Driver(self, s) as d:
                d.open()
                values, twisted = self.twisted(d, "song.wav", 6)
                before = folder_state(d.files)
                d.press("quit")
                d.message_box(QUIT_QUESTION, button=answer)
                if answer == "Save":
                    d.choose_file("Save the sample", d.path("kept.wav"))
                self.assertEqual(s.wait_exit(), 0)
                if answer == "Save":
                    np.testing.assert_array_equal(
                        scenario.read_wav(d.path("kept.wav")).values, twisted)
                    np.testing.assert_array_equal(
                        scenario.read_wav(d.path("song.wav")).values, values)
                else:
                    self.assertEqual(folder_state(d.files), before, "Don't save wrote a file")

    def test_load_saves_first_or_drops_or_stays(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            first, _ = self.twisted(d, "first.wav", 7)
            for answer in STAYING:
                with self.subTest("load answered %r stays" % answer):
                    self.stays(s, d, LOAD_QUESTION, ("load", "ctrl+o"), answer,
                               "load %r" % answer)
            self.save_cancelled_or_refused(s, d, LOAD_QUESTION, ("load", "ctrl+o"))

            second = fixture_sound(RATE // 2, 8)
            write_stereo(d.path("second.wav"), second, RATE)
            with self.subTest("Don't save loads the next file, the twist dropped"):
                before = folder_state(d.files)
                d.press("load")
                d.message_box(LOAD_QUESTION, button="Don't save")
                d.choose_file("Load a sample", d.path("second.wav"))
                d.accepted("second.wav", second, RATE)
                d.out.wait_for(scenario.dump_text(second), "the dump of second.wav")
                d.see("second.wav loaded")
                self.assertEqual(folder_state(d.files), before)
                np.testing.assert_array_equal(scenario.read_wav(d.path("first.wav")).values,
                                              first)

            # Each range far from the ends of the last one, so that the drag makes a new one.
            for answer, saved, (start, stop) in (({"key": "Return"}, "by_return.wav", (50, 650)),
                                                 ({"button": "Save"}, "by_button.wav", (200, 400))):
                with self.subTest("%s saves, then loads" % answer):
                    d.select(start, stop)
                    twisted, _, _ = d.twist(second, RATE)
                    d.see("the twist of second.wav")
                    d.press("load")
                    d.message_box(LOAD_QUESTION, **answer)
                    d.choose_file("Save the sample", d.path(saved))
                    d.choose_file("Load a sample", d.path("second.wav"))
                    d.accepted("second.wav", second, RATE)
                    d.out.wait_for(scenario.dump_text(second), "the dump of second.wav")
                    d.see("second.wav loaded again after the save")
                    np.testing.assert_array_equal(scenario.read_wav(d.path(saved)).values,
                                                  twisted)

            d.press("quit")  # nothing is unsaved: no question
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
