# SPDX-License-Identifier: GPL-3.0-or-later
"""A performance, end to end with real sound: while a 3-second selection loops in preview, R
starts a performance and the pointer's height over the strip turns the loop; the delay from a
move of the pointer to the loop's new angle in the recording is measured and printed. Then the
pointer sweeps steadily from the top of the strip to the bottom over one pass, and R keeps that
pass as the drawn course, which the strip shows. Do the Twist applies it: the angle of the
saved file, block by block, falls steadily over about 360 degrees, and the file equals what the
batch mode's --course makes with the points the course file written with Ctrl+K holds, which
are the journal's. Esc drops a take, the course
kept as it was. A second take, kept while less than half of the next pass is heard, is the
last whole pass; its twist, left unsaved when the program is killed, is recovered at the next
start bit for bit as the batch mode makes it.

Run: /usr/bin/python3 test_perform.py PATH/twirlix PATH/e2e_render
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from course_view import (BLOCK, COURSE_RED, Lane, block_angles, course_file_points,  # noqa: E402
                         journal_course, see_course, seconds_of, wait_heard, wait_wrap)
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (MATCH_LSB, Driver, E2ECase, Options, fixture_sound, guard, locate, read_wav,  # noqa: E402
                      signed, twist_frames_of, twisted_status, write_stereo)

RATE = 44100
PERFORMING = "Performing: move the pointer up and down; R keeps the take, Esc drops it"
CHANGE_HEARD_WITHIN = 0.2  # seconds from the pointer's move to the loop's new angle
SELECTION = (175, 525)     # view columns: 3 s of the 6 s sound
PARK_COLUMN = 40           # where the pointer stands over the strip, left of the selection


class Perform(E2ECase):
    def setUp(self):
        # The files and the journal outlive the first run of the program.
        self.shared = tempfile.mkdtemp(prefix="twirlix-perform-")
        self.addCleanup(shutil.rmtree, self.shared, True)
        self.files = os.path.join(self.shared, "music")
        self.state = os.path.join(self.shared, "state")
        os.makedirs(self.files)

    def session(self, **kw):
        return Session(self.PROGRAM, self.RENDER_TOOL, extra_env={"XDG_STATE_HOME": self.state}, **kw)

    def driver(self, s):
        d = Driver(self, s)
        d.files = self.files
        return d

    def sweep(self, s, rows, seconds):
        """The pointer over the strip's rows `rows` one after the other, evenly over `seconds`,
        in one run of xdotool."""
        args = []
        for row in rows:
            args += ["mousemove", *s._to_screen(dialog.VIEW[0] + PARK_COLUMN, dialog.VIEW[1] + row),
                     "sleep", "%.4f" % (seconds / len(rows))]
        s.xdotool(*args)

    def batch(self, source, frames, text, out):
        """What the batch mode's --course makes of `frames` of the file `source`, turning left
        along the course `text`: its values and the values it clipped."""
        run = subprocess.run([self.PROGRAM, "--twist", "--left", "--from", seconds_of(frames[0]),
                              "--to", seconds_of(frames[1]), "--course", text, source, "-o", out],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return read_wav(out).values, int(run.stdout.split(": ")[-1].split()[0])

    def kept(self, d, which):
        """Waits for the status line to say that `which` pass was kept, and prints how near the
        course keeps to the angles heard."""
        d.state = d.state.choose("drawn")
        d.say("Kept the %s" % which, open_end=True)
        d.wait_text("Kept the %s" % which, box=d.status_box())
        _, image = d.wait_text(" points", box=d.status_box())
        said = [t for t in ["within 1 degree"] + ["within %.1f degrees" % (e / 10.0) for e in range(10, 80)]
                if d.text.find(image, t, d.status_box())]
        print("perform: %s kept, the course within %s of the angles heard"
              % (which, said[0][len("within "):] if said else "(no figure read)"), file=sys.stderr)

    def write_course(self, d, name):
        """Ctrl+K: the drawn course written to the course file `name` beside the sound, whose
        selector starts in the sound's folder; returns its points."""
        sound_field, d.field = d.field, self.files + "/"
        d.key("ctrl+k")
        d.choose_file("Write the drawn course", d.path(name))
        d.field = sound_field
        d.wait_text("Wrote the course, ", box=d.status_box())
        return course_file_points(d.path(name))

    def twisted(self, s, d, source, frames, lane, course_file=None):
        """Do the Twist while previewing: the window shows what the batch mode makes of
        `source` with the course the journal names (given as the course file `course_file`,
        which holds the same points, when there is one), the course over it. Returns those
        values and the course's points."""
        d.key("t")
        d.say("Twisted", open_end=True)
        d.wait_text("Twisted", box=d.status_box())
        points, text = journal_course(s, self.state)
        print("perform: the take kept as %d points: %s" % (len(points), text), file=sys.stderr)
        self.assertLessEqual(len(points), 32)
        if course_file:
            self.assertEqual(course_file_points(d.path(course_file)), points, "the course file holds the journal's")
        expected, clipped = self.batch(source, frames, "@" + d.path(course_file) if course_file else text,
                                       d.path("batch.wav"))
        d.state.play_label = "play"
        d.show(expected)
        d.say(twisted_status(frames[0], frames[1], clipped, RATE))
        d.wait_status(d.status)
        see_course(d, lane, points, "the twisted picture with the course kept")
        return expected, points

    def test_perform_keep_twist_save_and_recover(self):
        values = fixture_sound(6 * RATE, 23, low=3000, high=12000)
        with self.session(sound=True) as s, self.driver(s) as d:
            d.open()
            write_stereo(d.path("song.wav"), values, RATE)
            d.load("song.wav", values, RATE)
            d.see("the loaded sample")
            d.select(*SELECTION)
            frames = twist_frames_of(len(values), *SELECTION)
            first, end = frames
            n = end - first
            guard(abs(n - 3 * RATE) < RATE // 100, "a 3-second selection")
            d.click(dialog.radio_spot("left"))
            d.state = d.state.choose("left")
            d.see("turning left")
            lane = Lane(frames, (0, len(values)), 1)

            def to_row(row):
                s.move(dialog.VIEW[0] + PARK_COLUMN, dialog.VIEW[1] + row)

            d.key("r")
            d.say("Nothing to perform: preview the selection first (P), then press R")
            d.see("R before a preview")

            since = s.sound.captured_bytes()
            d.key("p")
            d.state.play_label = "stop"
            d.wait_play_label("stop", "previewing")
            wait_heard(s, since, n + RATE, "the preview is not heard")

            with self.subTest("R starts a performance; a move is heard within the preview's delay"):
                to_row(50)
                d.key("r")
                d.wait_text(PERFORMING, box=d.status_box())  # the pointer held where it is
                wait_heard(s, since, 2 * n, "the loop stopped")
                low = lane.degrees_at(50)
                to_row(25)
                moved = s.sound.captured_bytes() // 4
                high = lane.degrees_at(25)
                wait_heard(s, since, moved - since // 4 + RATE // 2, "the loop stopped")
                recording = s.sound.read(since, s.sound.captured_bytes())
                linear, _, _, _, _ = d.expect.twist_edged(values, *SELECTION, Options(right=False), RATE)
                lag = locate(recording[:n], np.tile(linear[first:end], (3, 1)))
                index = (np.arange(len(recording)) - lag) % n
                original = signed(values[first:end])[index]
                angles = block_angles(original, recording.astype(np.int32))
                at_move = (moved - since // 4) // BLOCK
                guard(np.all(np.abs(angles[at_move - 20:at_move - 2] - low) < 1.5),
                      "the loop turns by %g degrees before the move: %s" % (low, angles[at_move - 20:at_move]))
                changed = np.nonzero(np.abs(angles[at_move:] - high) < 1.5)[0]
                self.assertTrue(len(changed) > 0, "the move is never heard")
                delay = (changed[0] * BLOCK) / RATE
                print("perform: the pointer's move heard %.0f ms after it (%g to %g degrees)"
                      % (1000 * delay, low, high), file=sys.stderr)
                self.assertLess(delay, CHANGE_HEARD_WITHIN)
                self.assertTrue(np.all(np.abs(angles[at_move + changed[0] + 1:-2] - high) < 1.5),
                                "the new angle held after the move")

            with self.subTest("Esc drops the take: the loop goes on as the options make it"):
                d.key("Escape")
                d.wait_status("Dropped the take: the course is as it was")
                dropped = s.sound.captured_bytes() // 4
                wait_heard(s, since, dropped - since // 4 + RATE, "the loop stopped")
                recording = s.sound.read(since, s.sound.captured_bytes())
                index = (np.arange(len(recording)) - lag) % n
                later = slice(dropped - since // 4 + RATE // 4, len(recording))
                linear_heard = np.all(np.abs(recording[later].astype(np.int32)
                                             - signed(linear[first:end])[index[later]].astype(np.int32))
                                      <= MATCH_LSB, axis=1)
                self.assertGreater(np.mean(linear_heard), 0.95, "the linear twist heard again")
                d.key("r")
                d.wait_status(PERFORMING)

            with self.subTest("a sweep from the top to the bottom over one pass, kept with R"):
                to_row(0)
                wait_wrap(d)
                self.sweep(s, range(100), 0.85 * n / RATE)
                time.sleep(0.1)
                d.key("r")
                self.kept(d, "pass under way")

                def falling_course(image):
                    y0 = dialog.VIEW[1]
                    red = np.all(image[y0:y0 + dialog.VIEW[3], dialog.VIEW[0]:dialog.VIEW[0] + dialog.VIEW[2]]
                                 == COURSE_RED, axis=2)
                    columns = [c for c in range(int(lane.first_x) + 3, int(lane.end_x) - 3) if red[:, c].any()]
                    if len(columns) < 0.9 * (lane.end_x - lane.first_x - 6):
                        return "the course shows in %d columns" % len(columns)
                    rows = [np.nonzero(red[:, c])[0].mean() for c in columns]
                    if rows[-1] - rows[0] < 80 or np.any(np.diff(rows) < -3):
                        return "the course does not fall across the strip: rows %d .. %d" % (rows[0], rows[-1])
                    return None
                d.park()
                d.wait_for(falling_course, what="the strip showing the course kept")
                written = self.write_course(d, "take.txt")
                self.assertLessEqual(len(written), 32)

            with self.subTest("Do the Twist applies the take: the saved file is the batch mode's"):
                expected, _ = self.twisted(s, d, d.path("song.wav"), frames, lane, course_file="take.txt")
                d.save("performed.wav")
                d.wait_file(d.path("performed.wav"))
                saved = read_wav(d.path("performed.wav")).values
                np.testing.assert_array_equal(saved, expected)
                angles = np.degrees(np.unwrap(np.radians(
                    block_angles(signed(values[first:end]), signed(saved[first:end])))))
                fall = angles[0] - angles[-1]
                print("perform: the saved twist falls %.1f degrees over %d blocks, %d of them rising"
                      % (fall, len(angles), int(np.sum(np.diff(angles) > 0.5))), file=sys.stderr)
                self.assertGreater(fall, 330)
                self.assertLess(fall, 365)
                self.assertFalse(np.any(np.diff(angles) > 0.5), "the angle falls block by block")

            with self.subTest("a take kept early in a pass is the last whole pass"):
                d.key("p")
                d.state.play_label = "stop"
                d.wait_play_label("stop", "previewing the course kept")
                to_row(99)
                d.key("r")
                d.wait_text(PERFORMING, box=d.status_box())
                wait_wrap(d)
                self.sweep(s, list(range(99, -1, -2)) + list(range(0, 100, 2)), 0.85 * n / RATE)
                wait_wrap(d)
                time.sleep(0.2 * n / RATE)
                d.key("r")
                self.kept(d, "last whole pass")
                performed, points = self.twisted(s, d, d.path("performed.wav"), frames, lane)
                self.assertEqual(points[0][1], -180.0, "the pass began at the bottom")
                self.assertGreater(max(p[1] for p in points), 170.0, "went up to the top")
                self.assertLess(points[-1][1], -160.0, "and came back down")
            s.app.send_signal(signal.SIGKILL)
            s.app.wait(timeout=10)

        with self.session() as s, self.driver(s) as d:
            with self.subTest("the take's twist, left unsaved, is recovered bit for bit"):
                d.message_box(texts=["Twirlix ended without saving 1 twist of performed.wav.", "Recover it?",
                                     "Recover"], key="Return")
                d.open()
                d.accepted("performed.wav", performed, RATE)
                d.say("Recovered 1 twist of performed.wav")
                d.see("the twist recovered")
                np.testing.assert_array_equal(d.save_and_read("recovered.wav"), performed)
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
