# SPDX-License-Identifier: GPL-3.0-or-later
"""Zooming the strip, end to end, on ten minutes of sound: Ctrl + wheel and Ctrl+1 zoom in,
Ctrl+3 out, Shift + wheel and the plain wheel scroll, Ctrl+E fits the view to the selection and
Ctrl+F shows the whole sample again. Each step is held against the whole window: the strip draws
the frames in view with the picture's own algorithm (e2e_expect), the band stays on the selected
frames, the overview and the view's times say where the view lies, the selection's times stay.
A range dragged in a zoomed view and twisted changes exactly the frames under its columns, as
the straightforward twist changes them; with the whole sample in view again, the window is the
one the unzoomed program shows.

Run: /usr/bin/python3 test_zoom.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, fixture_sound, format_time,  # noqa: E402
                      frame_of_column, write_stereo)

RATE = 11025
LENGTH = 10 * 60 * RATE  # ten minutes: 6,615,000 frames, 9450 to a column of the whole view
COLUMNS = dialog.VIEW_COLUMNS


def song():
    """Tones whose pitch and loudness wander over the ten minutes, with noise: every zoom shows
    a different picture."""
    rng = np.random.default_rng(16)
    t = np.arange(LENGTH) / RATE
    left = 9000 * np.sin(2 * np.pi * (40 + 0.2 * t) * t) * (0.6 + 0.4 * np.sin(2 * np.pi * t / 37))
    right = 7000 * np.sin(2 * np.pi * 3.3 * t + 2 * np.sin(2 * np.pi * t / 11))
    noise = rng.normal(0, 900, size=(LENGTH, 2))
    values = np.stack([left, right], axis=1) + noise
    return (32768 + np.clip(values, -32768, 32767)).astype(np.uint16)


# The view as the user sees it move: twice or half as wide around a frame kept under its column,
# no narrower than a frame per column, no wider than the sample; scrolled by a tenth of its width;
# always within the sample.
def placed(first, width, length=LENGTH):
    first = min(max(first, 0), length - width)
    return first, first + width


def zoomed(view, frame, column, inwards, length=LENGTH):
    width = view[1] - view[0]
    width = max(width // 2, min(COLUMNS, length)) if inwards else min(2 * width, length)
    return placed(frame - width * column // COLUMNS, width, length)


def scrolled(view, tenths):
    width = view[1] - view[0]
    return placed(view[0] + max(width // 10, 1) * tenths, width)


class Zooming(E2ECase):
    def show(self, d, values, view, what):
        """The model with `view` in the strip; waits until the window shows it exactly."""
        d.state = d.state.with_view(view)
        d.picture = d.expect.picture(values[view[0]:view[1]])
        return d.see(what)

    def test_zoom_scroll_and_twist(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s, timeout=30) as d:
            d.open()
            values = song()
            write_stereo(d.path("long.wav"), values, RATE)
            d.load("long.wav", values, RATE)
            d.see("the whole of long.wav")
            whole = (0, LENGTH)

            with self.subTest("zoom and scroll keep the band on the selected frames"):
                d.select(100, 600)
                unzoomed = d.see("the range 100..600 with its times")
                first, end = d.state.selected_frames()
                view = zoomed(whole, frame_of_column(LENGTH, 300), 300, True)
                d.wheel(300, 1, held="ctrl")
                self.show(d, values, view, "Ctrl + wheel up at column 300")
                view = zoomed(view, (first + end) // 2, COLUMNS // 2, True)
                d.key("ctrl+1")
                self.show(d, values, view, "Ctrl+1 about the selection's middle")
                view = scrolled(view, 1)
                d.wheel(500, -1, held="shift")
                self.show(d, values, view, "Shift + wheel down: a tenth later")
                # Back past the start in one gesture: the view stops at frame 0, its width kept.
                notches = view[0] // ((view[1] - view[0]) // 10) + 2
                view = scrolled(view, -notches)
                self.assertEqual(view[0], 0)
                d.wheel(20, notches)
                self.show(d, values, view, "the plain wheel up, stopped at the start")
                view = zoomed(view, (first + end) // 2, COLUMNS // 2, False)
                d.key("ctrl+3")
                self.show(d, values, view, "Ctrl+3 about the selection's middle")
                d.key("ctrl+e")
                self.show(d, values, (first, end), "Ctrl+E: the selection fills the strip")
                d.key("ctrl+f")
                again = self.show(d, values, whole, "Ctrl+F: the whole sample")
                mask = d.mask()
                np.testing.assert_array_equal(again[mask], unzoomed[mask],
                                              "the whole view after zooming differs from before")

            with self.subTest("a range dragged in a zoomed view twists exactly its frames"):
                view = whole
                for column in (250, 250):
                    view = zoomed(view, frame_of_column(LENGTH, column, view), column, True)
                    d.wheel(column, 1, held="ctrl")
                    self.show(d, values, view, "Ctrl + wheel up at column %d" % column)
                d.select(200, 450)
                first, end = d.state.selected_frames()
                width = view[1] - view[0]
                self.assertEqual((first, end), scenario.twist_frames_of(LENGTH, 200, 450, view))
                self.assertLess(end - first, width, "the range lies inside the zoomed view")
                d.choose_options(Options(True, False, True, 3))
                twisted, (t_first, t_end), _ = d.twist(values, RATE)
                self.assertEqual((t_first, t_end), (first, end))
                d.see("the zoomed strip after the twist")
                saved = d.save_and_read("twisted.wav")
                np.testing.assert_array_equal(saved, twisted)
                changed = np.nonzero(np.any(saved != values, axis=1))[0]
                self.assertTrue(first <= changed.min() and changed.max() < end,
                                "frames %d..%d changed, outside %d..%d"
                                % (changed.min(), changed.max(), first, end))
                self.assertLess(changed.min() - first + end - 1 - changed.max(), 20,
                                "the change reaches both ends of the range")

                d.key("ctrl+f")
                d.state = d.state.with_view(whole)
                d.picture = d.expect.picture(twisted)
                d.see("Ctrl+F: the whole twisted sample, the band on the twisted frames")

            with self.subTest("help names the view's keys"):
                d.press("help")
                d.read_help(["Zoom: Ctrl+wheel over the strip, Ctrl+1 in,",
                             "Ctrl+3 out, Ctrl+E fit the selection, Ctrl+F the whole;",
                             "(Shift+)wheel scrolls.", "OK"])
                d.see("the dialog after help")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_load_after_zoom_selects_the_dragged_columns(self):
        """A load shows the whole new sample with the last drag's columns selected over it, as
        a load without zoom does: the band, the fields, the selection's times and the
        twist's range agree, whichever view the drag was made in or shows at the load."""
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s, timeout=30) as d:
            d.open()
            song_values = song()[:60 * RATE]
            short = song()[:2 * RATE]
            write_stereo(d.path("song.wav"), song_values, RATE)
            write_stereo(d.path("short.wav"), short, RATE)

            def drag_zoomed(values, then):
                """Three notches in at column 360, the drag 300..500, then the keys `then`."""
                length = len(values)
                view = (0, length)
                for _ in range(3):
                    view = zoomed(view, frame_of_column(length, 360, view), 360, True, length)
                d.wheel(360, 3, held="ctrl")
                self.show(d, values, view, "three notches in at column 360")
                d.select(300, 500)
                if "ctrl+e" in then:
                    d.key("ctrl+e")
                    self.show(d, values, d.state.selected_frames(), "Ctrl+E: the selection fills it")
                if "ctrl+f" in then:
                    d.key("ctrl+f")
                    self.show(d, values, (0, length), "Ctrl+F: the whole sample")

            for first, second, then in ((song_values, short, ("ctrl+e", "ctrl+f")),
                                        (short, song_values, ("ctrl+e",))):
                names = {len(song_values): "song.wav", len(short): "short.wav"}
                with self.subTest(then=then, loaded=names[len(second)]):
                    d.load(names[len(first)], first, RATE)
                    d.see("the whole of " + names[len(first)])
                    drag_zoomed(first, then)
                    d.load(names[len(second)], second, RATE)
                    self.assertEqual((d.state.start, d.state.stop), (300, 500))
                    d.see("columns 300..500 of the whole new sample")
            _, (t_first, t_end), _ = d.twist(song_values, RATE)
            self.assertEqual((t_first, t_end), scenario.twist_frames_of(len(song_values), 300, 500))
            d.see("the twist of columns 300..500")
            d.press("quit")
            d.message_box(scenario.QUIT_QUESTION, button="Don't save")
            self.assertEqual(s.wait_exit(), 0)

    def test_play_head_pages_the_zoomed_view(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            rate = 44100
            values = fixture_sound(6 * rate, 17)
            length = len(values)
            write_stereo(d.path("six.wav"), values, rate)
            d.load("six.wav", values, rate)
            d.see("the loaded sample")
            view = (0, length)
            for _ in range(2):
                view = zoomed(view, 0, 0, True, length)
            d.wheel(0, 2, held="ctrl")
            self.show(d, values, view, "two notches in at the start: a quarter of the sample")
            width = view[1] - view[0]
            d.press("play")
            d.state.play_label = "stop"
            d.say("Playing from " + format_time(0, rate))
            # While it plays the strip and the position field move (the model leaves them out):
            # the overview and the view's times show each next page as the head reaches it.
            for page in (1, 2, 3):
                view = (page * width, min((page + 1) * width, length))
                d.state = d.state.with_view(view)
                d.see("page %d while the sample plays" % page, timeout=5)
            d.state.play_label = "play"
            d.say("Played to the end")
            self.show(d, values, view, "the last page once the sample has played")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
