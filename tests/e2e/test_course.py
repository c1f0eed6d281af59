# SPDX-License-Identifier: GPL-3.0-or-later
"""The drawn course, end to end: with the transition "drawn" the strip shows the course as a line
over the selection (the straight line of "linear" at first); presses near the line add points
dragged to their heights, a right click removes one, and the line is drawn where its points
are. The twist then follows the course: the journal names its points exactly, and the file
saved equals what the batch mode's --course makes of the same file with those points. A new
selection makes the course straight again, and a zoom keeps it over its frames. While
previewing, a point dragged is heard in the loop within 0.2 s (the delay is measured and
printed).

Run: /usr/bin/python3 test_course.py PATH/twirlix PATH/e2e_render
(E2E_REPORT_DIR=folder also writes there the window with the twisted course, drawn-course.png.)
"""

import os
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from course_view import Lane, add_point, journal_course, see_course, seconds_of  # noqa: E402
from harness import Session, program_and_tool_from_argv, write_png  # noqa: E402
from scenario import (MATCH_LSB, Driver, E2ECase, fixture_sound, guard, locate, read_wav,  # noqa: E402
                      signed, twist_frames_of, twisted_status, write_stereo)

RATE = 44100
REACH = 4                  # pixels from a point or the line that a press takes it
CHANGE_HEARD_WITHIN = 0.2  # seconds from a point's move to the loop's new sound


class Course(E2ECase):
    def see_course(self, d, lane, points, what):
        return see_course(d, lane, points, what)

    def add_point(self, d, lane, points, column, degrees):
        return add_point(d, lane, points, column, degrees)

    def test_draw_twist_save_equals_the_batch(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(3 * RATE, 5, low=8000, high=26000)
            write_stereo(d.path("song.wav"), values, RATE)
            d.load("song.wav", values, RATE)
            d.see("the loaded sample")
            d.select(100, 500)
            frames = twist_frames_of(len(values), 100, 500)
            d.click(dialog.radio_spot("drawn"))
            d.state = d.state.choose("drawn")
            lane = Lane(frames, (0, len(values)), 1)
            points = [(0.0, 0.0), (1.0, 180.0)]
            self.see_course(d, lane, points, "the straight course over the selection")

            with self.subTest("three points drawn, one removed with a right click"):
                points = self.add_point(d, lane, points, 180, 90.0)
                self.see_course(d, lane, points, "the first point")
                points = self.add_point(d, lane, points, 300, -120.0)
                points = self.add_point(d, lane, points, 420, 45.0)
                self.see_course(d, lane, points, "three points")
                points = self.add_point(d, lane, points, 360, 150.0)
                self.see_course(d, lane, points, "a fourth point")
                x, y = lane.pixel(points[3])
                sx, sy = s._to_screen(x, y)
                s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", 0.05,
                          "mousemove", "--sync", sx, sy, "sleep", 0.05,
                          "mousedown", "3", "sleep", 0.1, "mouseup", "3", "sleep", 0.05)
                del points[3]
                self.see_course(d, lane, points, "the fourth point removed")
                # The end point moves only up and down.
                x, y = lane.pixel(points[-1])
                d.drag([(x, y), (x - 30, y + 40)])
                points[-1] = (1.0, lane.degrees_at(y + 40 - dialog.VIEW[1]))
                self.see_course(d, lane, points, "the end point lowered")

            with self.subTest("the twist follows the course; the save equals the batch mode's"):
                d.press("Do the Twist")
                d.say("Twisted", open_end=True)
                d.wait_text("Twisted", box=d.status_box())
                course, text = journal_course(s)
                self.assertEqual(len(course), len(points))
                for got, drawn in zip(course, points):
                    self.assertEqual(got, drawn, "the journal's point %r, drawn at %r" % (got, drawn))
                batch = d.path("batch.wav")
                run = subprocess.run([self.PROGRAM, "--twist", "--from", seconds_of(frames[0]),
                                      "--to", seconds_of(frames[1]), "--course", text,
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
                d.see("the status after saving", mask=~self.strip_mask())
                d.wait_file(d.path("drawn.wav"))
                np.testing.assert_array_equal(read_wav(d.path("drawn.wav")).values, expected)
                shown = self.see_course(d, lane, points, "the twisted picture, the course kept")
                folder = os.environ.get("E2E_REPORT_DIR")
                if folder:
                    os.makedirs(folder, exist_ok=True)
                    write_png(os.path.join(folder, "drawn-course.png"), shown)
                print("course: %s; %d values clipped" % (text, clipped), file=sys.stderr)

            with self.subTest("a zoom keeps the course over its frames"):
                d.key("ctrl+e")
                view = dialog.fit_view(frames, len(values))
                d.state = d.state.with_view(view)
                d.show(expected)
                self.see_course(d, Lane(frames, view, 1), points, "the course in the fitted view")
                d.key("ctrl+f")
                d.state = d.state.with_view((0, len(values)))
                d.show(expected)
                self.see_course(d, lane, points, "the course in the whole view")

            with self.subTest("a new selection makes the course straight again"):
                d.select(200, 600, check=False)
                frames = twist_frames_of(len(values), 200, 600)
                lane = Lane(frames, (0, len(values)), 1)
                points = [(0.0, 0.0), (1.0, 180.0)]
                self.see_course(d, lane, points, "the straight course over the new selection")

            with self.subTest("help tells how to draw the course"):
                d.press("help")
                d.read_help(["Transition drawn: the course over the selection",
                             "a click near the line adds a point", "a right click removes one", "OK"])
                self.see_course(d, lane, points, "the dialog after help")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def strip_mask(self):
        x, y, w, h = dialog.VIEW
        mask = np.zeros((dialog.WINDOW_SIZE[1], dialog.WINDOW_SIZE[0]), dtype=bool)
        mask[y:y + h, x:x + w] = True
        return mask

    def test_a_point_dragged_while_previewing_is_heard(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(4 * RATE, 47, low=3000, high=12000)
            write_stereo(d.path("song.wav"), values, RATE)
            d.load("song.wav", values, RATE)
            d.see("the loaded sample")
            d.select(175, 525)
            frames = twist_frames_of(len(values), 175, 525)
            first, end = frames
            n = end - first
            d.click(dialog.radio_spot("drawn"))
            d.state = d.state.choose("drawn")
            lane = Lane(frames, (0, len(values)), 1)
            points = self.add_point(d, lane, [(0.0, 0.0), (1.0, 180.0)], 350, -150.0)
            self.see_course(d, lane, points, "a point drawn")

            def batch(text, name):
                out = d.path(name)
                run = subprocess.run([self.PROGRAM, "--twist", "--from", seconds_of(first),
                                      "--to", seconds_of(end), "--course", text,
                                      d.path("song.wav"), "-o", out],
                                     capture_output=True, text=True, timeout=60)
                guard(run.returncode == 0, run.stderr)
                return read_wav(out).values

            before_text = ",".join("%r:%r" % p for p in points)
            before = batch(before_text, "before.wav")
            since = s.sound.captured_bytes()
            d.key("p")
            d.state.play_label = "stop"
            d.wait_play_label("stop", "previewing")
            deadline = time.monotonic() + 15
            while s.sound.captured_bytes() - since < 4 * (n + RATE):
                self.assertLess(time.monotonic(), deadline, "the preview is not heard")
                time.sleep(0.05)

            # The point dragged to the top in one motion, held there, then released.
            x, y = lane.pixel(points[1])
            target_y = dialog.VIEW[1] + 2
            sx, sy = s._to_screen(x, y)
            tx, ty = s._to_screen(x, target_y)
            s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", 0.05,
                      "mousemove", "--sync", sx, sy, "sleep", 0.05, "mousedown", "1", "sleep", 0.1)
            pressed = s.sound.captured_bytes() // 4
            s.xdotool("mousemove", "--sync", tx, ty)
            moved = s.sound.captured_bytes() // 4
            s.xdotool("sleep", 0.6, "mouseup", "1")
            d.park()
            points[1] = (points[1][0], lane.degrees_at(target_y - dialog.VIEW[1]))
            after_text = ",".join("%r:%r" % p for p in points)
            after = batch(after_text, "after.wav")
            guard(np.mean(np.any(before[first:end] != after[first:end], axis=1)) > 0.5,
                  "the two courses differ over much of the range")
            deadline = time.monotonic() + 15
            while s.sound.captured_bytes() // 4 < moved + int(1.5 * RATE):
                self.assertLess(time.monotonic(), deadline, "the loop stopped")
                time.sleep(0.05)
            recording = s.sound.read(since, s.sound.captured_bytes())
            at_press = pressed - since // 4
            at_move = moved - since // 4
            lag = locate(recording[:at_press], np.tile(before[first:end], (4, 1)))
            index = (np.arange(len(recording)) - lag) % n

            def near(data):
                return np.all(np.abs(recording.astype(np.int32) - signed(data[first:end])[index]
                                     .astype(np.int32)) <= MATCH_LSB, axis=1)
            old_only, new_only = near(before) & ~near(after), near(after) & ~near(before)
            self.assertFalse(new_only[:at_press].any(), "the new course before the drag")
            later = np.nonzero(new_only[at_move:])[0]
            print("course: after the move, old %.2f new %.2f of the frames heard; at the end old %.2f new %.2f"
                  % (np.mean(old_only[at_move:]), np.mean(new_only[at_move:]),
                     np.mean(old_only[-RATE // 2:]), np.mean(new_only[-RATE // 2:])), file=sys.stderr)
            self.assertTrue(len(later) > 0, "the dragged point is never heard")
            changed = at_move + int(later[0])
            delay = (changed - at_move) / RATE
            print("course: a point dragged while previewing heard %.0f ms after the pointer moved"
                  % (1000 * delay), file=sys.stderr)
            self.assertLess(delay, CHANGE_HEARD_WITHIN)
            self.assertFalse(old_only[changed:].any(), "the old course after the change")
            self.assertGreater(np.mean(new_only[changed:]), 0.8, "the loop with the new course")

            d.key("p")
            d.state.play_label = "play"
            d.wait_play_label("play", "the preview ended")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
