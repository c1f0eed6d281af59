# SPDX-License-Identifier: GPL-3.0-or-later
"""A performance, end to end with real sound: while a 3-second selection loops in preview, R
starts a performance and the pointer's height over the strip turns the loop; the delay from a
move of the pointer to the loop's new angle in the recording is measured and printed. Then the
pointer sweeps steadily from the top of the strip to the bottom over one pass, and R keeps that
pass as the drawn course, which the strip shows. Do the Twist applies it: the angle of the
saved file, block by block, falls steadily over about 360 degrees, and the file equals what the
batch mode's --course makes with the points the journal names. Esc drops a take, the course
kept as it was.

Run: /usr/bin/python3 test_perform.py PATH/twirlix PATH/e2e_render
"""

import os
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from course_view import (BLOCK, COURSE_RED, Lane, block_angles, journal_course, see_course,  # noqa: E402
                         seconds_of, wait_heard, wait_wrap)
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (MATCH_LSB, Driver, E2ECase, Options, fixture_sound, guard, locate, read_wav,  # noqa: E402
                      signed, twist_frames_of, twisted_status, write_stereo)

RATE = 44100
PERFORMING = "performing: move the pointer up and down; R keeps the take, Esc drops it"
CHANGE_HEARD_WITHIN = 0.2  # seconds from the pointer's move to the loop's new angle
SELECTION = (175, 525)     # view columns: 3 s of the 6 s sound
PARK_COLUMN = 40           # where the pointer stands over the strip, left of the selection


class Perform(E2ECase):
    def test_perform_keep_twist_and_save(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(6 * RATE, 23, low=3000, high=12000)
            write_stereo(d.path("song.wav"), values, RATE)
            d.load("song.wav", values, RATE)
            d.see("the loaded sample")
            d.select(*SELECTION)
            first, end = twist_frames_of(len(values), *SELECTION)
            n = end - first
            guard(abs(n - 3 * RATE) < RATE // 100, "a 3-second selection")
            d.click(dialog.radio_spot("left"))
            d.state = d.state.choose("left")
            d.see("turning left")
            lane = Lane((first, end), (0, len(values)), 1)
            x = dialog.VIEW[0] + PARK_COLUMN

            def to_row(row):
                s.move(x, dialog.VIEW[1] + row)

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
                steps = 99
                sweep = 0.85 * n / RATE
                args = []
                for k in range(steps + 1):
                    args += ["mousemove", *s._to_screen(x, dialog.VIEW[1] + round(k * 99 / steps)),
                             "sleep", "%.4f" % (sweep / steps)]
                s.xdotool(*args)
                time.sleep(0.1)
                d.key("r")
                d.state = d.state.choose("drawn")
                d.say("Kept the pass under way", open_end=True)
                d.wait_text("Kept the pass under way", box=d.status_box())
                _, image = d.wait_text(" points", box=d.status_box())
                said = [t for t in ["within 1 degree"] + ["within %.1f degrees" % (e / 10.0) for e in range(10, 80)]
                        if d.text.find(image, t, d.status_box())]
                print("perform: the status line says the course keeps %s of the angles heard"
                      % (said[0] if said else "(no figure read)"), file=sys.stderr)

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

            with self.subTest("Do the Twist applies the take: the saved file is the batch mode's"):
                d.key("t")
                d.say("Twisted", open_end=True)
                d.wait_text("Twisted", box=d.status_box())
                points, text = journal_course(s)
                print("perform: the take kept as %d points: %s" % (len(points), text), file=sys.stderr)
                self.assertLessEqual(len(points), 32)
                batch = d.path("batch.wav")
                run = subprocess.run([self.PROGRAM, "--twist", "--left", "--from", seconds_of(first),
                                      "--to", seconds_of(end), "--course", text,
                                      d.path("song.wav"), "-o", batch],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                expected = read_wav(batch).values
                clipped = int(run.stdout.split(": ")[-1].split()[0])
                d.state.play_label = "play"
                d.show(expected)
                d.say(twisted_status(first, end, clipped, RATE))
                d.wait_status(d.status)
                see_course(d, lane, points, "the twisted picture with the course kept")
                d.save("performed.wav")
                d.wait_file(d.path("performed.wav"))
                saved = read_wav(d.path("performed.wav")).values
                np.testing.assert_array_equal(saved, expected)
                angles = np.unwrap(np.radians(block_angles(signed(values[first:end]), signed(saved[first:end]))))
                angles = np.degrees(angles)
                fall = angles[0] - angles[-1]
                print("perform: the saved twist falls %.1f degrees over %d blocks, %d of them rising"
                      % (fall, len(angles), int(np.sum(np.diff(angles) > 0.5))), file=sys.stderr)
                self.assertGreater(fall, 330)
                self.assertLess(fall, 365)
                self.assertFalse(np.any(np.diff(angles) > 0.5), "the angle falls block by block")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
