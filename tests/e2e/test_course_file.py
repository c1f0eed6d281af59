# SPDX-License-Identifier: GPL-3.0-or-later
"""The course file, end to end: Ctrl+J reads a course file written by hand in as the drawn course
(the transition made "drawn", the course shown on the strip), a point is added to it with the
pointer, and Ctrl+K writes the course to a file whose points are bit for bit those the window
twists with (the journal's); the batch mode's --course @FILE with that file makes the file the
window saved, bit for bit. A file that is no course is said on the status line with its line at
fault, and the course stays; without a selection no course is read, and a course is written
through no link.

Run: /usr/bin/python3 test_course_file.py PATH/twirlix PATH/e2e_render
"""

import os
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from course_view import (COURSE_FILE_FIRST_LINE as FIRST_LINE, Lane, add_point,  # noqa: E402
                         course_file_points, journal_course, seconds_of, see_course)
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (E2ECase, Driver, fixture_sound, guard, read_wav, twist_frames_of,  # noqa: E402
                      twisted_status, write_stereo)

RATE = 44100


class CourseFile(E2ECase):
    def course_selector(self, d, key, title, path):
        """Ctrl+K or Ctrl+J, and `path` chosen in the course file's selector. The selector keeps
        its own path apart from the sound's: the driver's record of the field is swapped while
        it is open."""
        sound_field, d.field = d.field, self.course_field
        d.key(key)
        d.choose_file(title, path)
        self.course_field, d.field = d.field, sound_field

    def test_read_draw_write_and_the_batch(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(3 * RATE, 11, low=8000, high=26000)
            write_stereo(d.path("song.wav"), values, RATE)
            d.load("song.wav", values, RATE)
            d.see("the loaded sample")
            # The course file's selector starts in the sound's folder.
            self.course_field = os.path.dirname(d.path("song.wav")) + "/"

            with self.subTest("without a selection no course is read"):
                d.key("ctrl+j")
                d.say("No course read: select the range it is to lie over first")
                d.see("the status line says why")

            d.select(120, 560)
            frames = twist_frames_of(len(values), 120, 560)
            lane = Lane(frames, (0, len(values)), 1)

            with self.subTest("Ctrl+J reads a course file in: the transition drawn, the course shown"):
                with open(d.path("hand.txt"), "w") as f:
                    f.write(FIRST_LINE + "\n# written by hand\n0 0\n0.3 -60.5   # down first\n\n"
                            "0.7\t150\r\n1 90\n")
                points = [(0.0, 0.0), (0.3, -60.5), (0.7, 150.0), (1.0, 90.0)]
                self.course_selector(d, "ctrl+j", "Read a drawn course", d.path("hand.txt"))
                d.state = d.state.choose("drawn")
                d.say("Read the course of hand.txt, 4 points: the transition is drawn")
                see_course(d, lane, points, "the course read in")

            with self.subTest("a point drawn, and Ctrl+K writes the course's points exactly"):
                points = add_point(d, lane, points, 200, 30.0)
                see_course(d, lane, points, "a point added")
                self.course_selector(d, "ctrl+k", "Write the drawn course", d.path("kept.txt"))
                d.say("Wrote the course, 5 points, to kept.txt")
                see_course(d, lane, points, "the course written")
                written = course_file_points(d.path("kept.txt"))
                self.assertEqual(written, points)
                print("course file: %r" % written, file=sys.stderr)

            with self.subTest("a course is written through no link"):
                with open(d.path("notes.txt"), "w") as f:
                    f.write("notes\n")
                os.symlink(d.path("notes.txt"), d.path("link.txt"))
                self.course_selector(d, "ctrl+k", "Write the drawn course", d.path("link.txt"))
                d.message_box(rows=["link.txt", "exists already. Overwrite it?"], button="Yes")
                d.say("Course not written: link.txt: a link, not a file of its own")
                see_course(d, lane, points, "the status line says why")
                with open(d.path("notes.txt")) as f:
                    self.assertEqual(f.read(), "notes\n")
                self.assertTrue(os.path.islink(d.path("link.txt")))

            with self.subTest("a file that is no course is refused at its line; the course stays"):
                with open(d.path("bad.txt"), "w") as f:
                    f.write(FIRST_LINE + "\n0 0\n0.5 1.5e3\n0.4 0\n1 0\n")
                self.course_selector(d, "ctrl+j", "Read a drawn course", d.path("bad.txt"))
                d.say("Course not read: bad.txt line 4: progress 0.4 does not rise past the point before it (0.5)")
                see_course(d, lane, points, "the course kept")

            with self.subTest("the window's twist equals the batch mode's with --course @FILE"):
                d.press("Do the Twist")
                d.say("Twisted", open_end=True)
                d.wait_text("Twisted", box=d.status_box())
                journaled, text = journal_course(s)
                self.assertEqual(journaled, written, "the journal's course, " + text)
                batch = d.path("batch.wav")
                run = subprocess.run([self.PROGRAM, "--twist", "--from", seconds_of(frames[0]),
                                      "--to", seconds_of(frames[1]), "--course", "@" + d.path("kept.txt"),
                                      d.path("song.wav"), "-o", batch],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                expected = read_wav(batch).values
                clipped = int(run.stdout.split(": ")[-1].split()[0])
                changed = np.nonzero(np.any(expected != values, axis=1))[0]
                guard(len(changed) > 0 and frames[0] <= changed.min() and changed.max() < frames[1],
                      "the batch twist changes the range alone")
                d.show(expected)
                d.say(twisted_status(frames[0], frames[1], clipped, RATE))
                d.wait_status(d.status)
                d.save("drawn.wav")
                d.wait_file(d.path("drawn.wav"))
                np.testing.assert_array_equal(read_wav(d.path("drawn.wav")).values, expected)
                see_course(d, lane, points, "the twisted picture, the course kept")

            with self.subTest("help tells of the course file"):
                d.press("help")
                d.read_help(["Ctrl+K writes the course to a text file",
                             "Ctrl+J reads one in as the drawn course", "OK"])
                see_course(d, lane, points, "the dialog after help")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
