# SPDX-License-Identifier: GPL-3.0-or-later
"""Undo, redo, the keys, the status line, help and about, end to end. Each key does what its
button does: T twists, Ctrl+O loads, Ctrl+S saves, Ctrl+Z undoes and Ctrl+Y redoes (seen on
screen and in the saved file) and Space plays and stops (seen on the button and heard in the
recording). Two twists undone give
back the loaded data bit for bit; a load clears what can be undone. The status line says what
the last command did, compared pixel for pixel with the text drawn in the library's font.

Run: /usr/bin/python3 test_undo_keys.py PATH/twirlix PATH/e2e_render
"""

import os
import re
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, fixture_sound, format_time,  # noqa: E402
                      guard, write_stereo)

RATE = 44100
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The two twists: selection (view columns), options, and how "Do the Twist" is pressed (its
# button, or T).
TWISTS = [((100, 400), Options(full_turn=True, right=False, linear=False, rotations=3), "button"),
          ((300, 650), Options(full_turn=False, right=True, linear=True, rotations=6), "t")]


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(twirlix VERSION ([0-9.]+)", f.read()).group(1)


def library_version(package):
    return subprocess.run(["pkg-config", "--modversion", package], stdout=subprocess.PIPE,
                          text=True, check=True).stdout.strip()


class UndoKeysStatus(E2ECase):
    def undo(self, d, via, loaded_rate, frames):
        """Ctrl+Z or the undo button; frames: the range it gives back, or None for none."""
        d.open_command("undo", via)
        if frames is None:
            d.say("Nothing to undo")
        else:
            d.say("Undid the twist of %s to %s" % (format_time(frames[0], loaded_rate),
                                                   format_time(frames[1], loaded_rate)))

    def redo(self, d, via, loaded_rate, frames):
        """Ctrl+Y or the redo button; frames: the range it twists again, or None for none."""
        d.open_command("redo", via)
        if frames is None:
            d.say("Nothing to redo")
        else:
            d.say("Redid the twist of %s to %s" % (format_time(frames[0], loaded_rate),
                                                   format_time(frames[1], loaded_rate)))

    def test_keys_undo_and_status(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(3 * RATE, 31)  # 3 s: Space stops it before its end
            write_stereo(d.path("song.wav"), values, RATE)

            with self.subTest("Ctrl+Z with no sample: nothing to undo"):
                self.undo(d, "ctrl+z", RATE, None)
                d.see("the status after Ctrl+Z")

            with self.subTest("Ctrl+O loads, as the load button does"):
                d.load("song.wav", values, RATE, via="ctrl+o")
                d.see("the picture and status after the load")

            with self.subTest("the undo button with nothing twisted: nothing to undo"):
                self.undo(d, "button", RATE, None)
                d.see("the status after undo")

            data = [values]
            ranges = []
            for (start, stop), options, via in TWISTS:
                with self.subTest("twist %d..%d by %s" % (start, stop, via)):
                    d.choose_options(options)
                    d.select(start, stop)
                    twisted, frames, _ = d.twist(data[-1], RATE, via=via)
                    d.see("the picture after the twist")
                    data.append(twisted)
                    ranges.append(frames)
            guard(not np.array_equal(data[-1], values), "the twists change the data")

            for via, back in (("ctrl+z", 1), ("button", 0)):
                with self.subTest("undo by %s gives back the picture before twist %d"
                                  % (via, back + 1)):
                    self.undo(d, via, RATE, ranges[back])
                    d.show(data[back])
                    d.see("the picture after undo")

            with self.subTest("Ctrl+Z when both twists are undone: nothing to undo"):
                self.undo(d, "ctrl+z", RATE, None)
                d.see("the status")

            for via, step in (("button", 1), ("ctrl+y", 2), ("button", None)):
                with self.subTest("redo by %s gives back %s" % (
                        via, "nothing" if step is None else "twist %d" % step)):
                    self.redo(d, via, RATE, None if step is None else ranges[step - 1])
                    d.show(data[-1 if step is None else step])
                    d.see("the picture after redo")

            for via, back in (("button", 1), ("ctrl+z", 0)):
                with self.subTest("undo by %s after the redos: the picture before twist %d"
                                  % (via, back + 1)):
                    self.undo(d, via, RATE, ranges[back])
                    d.show(data[back])
                    d.see("the picture after undo")

            with self.subTest("Ctrl+S saves, as the save button does: the loaded data"):
                d.save("back.wav", via="ctrl+s")
                d.see("the status after saving")
                d.wait_file(d.path("back.wav"))
                saved = scenario.read_wav(d.path("back.wav"))
                self.assertEqual((saved.rate, saved.format_tag), (RATE, 1))
                np.testing.assert_array_equal(saved.values, values)

            with self.subTest("Space plays and stops, as the play/stop button does"):
                time.sleep(1.0)
                since = s.sound.captured_bytes()
                d.key("space")
                d.state.play_label = "stop"
                d.say("", open_end=True)
                d.see("the label stop after Space")
                time.sleep(1.2)
                d.key("space")
                d.state.play_label = "play"
                d.see("the label play after Space")
                time.sleep(1.5)
                recording = s.sound.read(since, s.sound.captured_bytes())
                # From the first frame, ended by the second Space: nothing after it.
                self.assert_played(s, recording, values, "Space, Space", first=0,
                                   more_than=RATE // 2, fewer_than=len(values))

            with self.subTest("a load over a twist not saved asks first; Cancel keeps the twist"):
                d.choose_options(TWISTS[0][1])
                d.select(*TWISTS[0][0])
                d.twist(values, RATE)
                d.see("the picture after the twist")
                # Cancel and Esc keep the twist; Save comes first and has the focus (Return,
                # Space), and a save cancelled in the selector keeps it too; L, the loop key
                # pressed by habit, and D answer nothing.
                for answer in ({"button": "Cancel"}, {"key": "Return"}, {"key": "space"},
                               {"key": "Escape"}, {"key": "l"}, {"key": "c"}, {"key": "d"}):
                    d.key("ctrl+o")
                    d.message_box(scenario.LOAD_QUESTION, **answer)
                    if answer in ({"key": "l"}, {"key": "d"}):
                        d.key("Escape")  # the question, left open by the key, is closed
                    if answer in ({"key": "Return"}, {"key": "space"}):
                        d.selector("Save the sample")
                        d.key("Escape")
                    d.see("the twisted picture after the question was answered %r" % answer)

            with self.subTest("Return answers a question under the pointer"):
                question = scenario.LOAD_QUESTION
                d.key("ctrl+o")
                lines = [d.wait_text(line, what="the question, to see where it lies")[0][0]
                         for line in question]
                d.message_box(question, button="Cancel")
                d.see("the twisted picture after Cancel")
                # The box opens under the pointer, on its second line, and the pointer then moves
                # onto the first (hiding part of each): the focus stays on Save all the same, and
                # Return opens the save's selector (cancelled there).
                (x1, y1), (x2, y2) = lines
                d.hover(x2 + 4 * len(question[1]), y2 + 3)
                d.key("ctrl+o")
                d.wait_text(question[0], what="the question under the pointer")
                d.hover(x1 + 4 * len(question[0]), y1 + 3)
                d.key("Return")
                d.park()
                d.selector("Save the sample")
                d.key("Escape")
                d.see("the twisted picture after Return with the pointer over the question")

            with self.subTest("a load clears what can be undone"):
                d.key("ctrl+o")
                d.message_box(scenario.LOAD_QUESTION, button="Don't save")
                d.choose_file("Load a sample", d.path("song.wav"))
                d.accepted("song.wav", values, RATE)
                d.out.wait_for(scenario.dump_text(values), "the dump of song.wav")
                d.see("the file loaded again")
                self.undo(d, "ctrl+z", RATE, None)
                d.see("the picture as loaded after Ctrl+Z")

            with self.subTest("Esc closes nothing and changes nothing"):
                d.key("Escape")
                d.see("the dialog after Esc")

            with self.subTest("help shows how to use the tool and its keys"):
                d.press("help")
                d.read_help(["Space", "T Do the Twist", "Ctrl+O", "Ctrl+S", "Ctrl+Z", "OK"])
                d.see("the dialog after help")

            with self.subTest("help in pages under headings, its lines apart"):
                d.press("help")
                (x, y), image = d.help_page(1)
                lines = ["Load a sound file, drag across the strip to select, pick the options,",
                         "press Do the Twist (or T) and play from the slider; undo or redo, then save."]
                spots = [d.text.find(image, line) for line in lines]
                self.assertEqual(len(spots[0]), 1, "the first line of the first page")
                lx, ly = spots[0][0]
                self.assertEqual(lx, x, "the lines start under the heading")
                self.assertGreater(ly, y + scenario.FONT_HEIGHT + 4, "a rule between heading and lines")
                self.assertEqual(spots[1], [(lx, ly + scenario.HELP_LINE_PITCH)],
                                 "the next line %d rows lower" % scenario.HELP_LINE_PITCH)
                # PgDn through every page; on the last one again it stays; PgUp goes back.
                for number in range(2, len(scenario.HELP_HEADINGS) + 1):
                    d.key("Next")
                    d.help_page(number)
                d.key("Next")
                time.sleep(0.5)
                d.help_page(len(scenario.HELP_HEADINGS))
                d.key("Prior")
                d.help_page(len(scenario.HELP_HEADINGS) - 1)
                d.key("Escape")
                d.see("the dialog after Esc in the help")

            with self.subTest("about shows the name, the version and the libraries' versions"):
                d.press("about")
                # Its lines apart: each LINE_PITCH rows under the one before, 4 rows between.
                spots, image = d.wait_text("A stereo twister for sound files")
                self.assertEqual(len(spots), 1, "the about box's second line")
                title = d.text.find(image, "Twirlix " + project_version())
                self.assertEqual([y for _, y in title], [spots[0][1] - scenario.LINE_PITCH],
                                 "the first line %d rows above the second" % scenario.LINE_PITCH)
                d.message_box(["Twirlix " + project_version(), "Allegro",
                               library_version("allegro"), "libsndfile",
                               library_version("sndfile"), "OK"])
                d.see("the dialog after about")

            with self.subTest("quit with a twist not saved asks first, and Don't save quits"):
                d.twist(values, RATE)
                d.see("the picture after the twist")
                d.press("quit")
                d.message_box(scenario.QUIT_QUESTION, button="Don't save")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
