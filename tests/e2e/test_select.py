# SPDX-License-Identifier: GPL-3.0-or-later
"""Finding and selecting exactly, end to end. The peaks view (W) shows a burst of sound that
the classic picture, one frame a column, cannot show, at the column it lies in, every pixel as
the peaks of the frames make it; the choice is remembered by the next run. Ctrl+T selects the
frames of typed times, and a twist and a save change exactly those; a bad time is refused in
the box. An end of the band dragged, Shift+click and Ctrl+A change the selection with the other
end kept on its frame. A click puts the play position at its frame, and play is heard from
exactly there. A burst at full scale fills its channel's half of the peaks view; a float
sample's selection that the view is fitted to (Ctrl+T), or all of it (Ctrl+A), still shows the
red columns of values beyond full scale under its band. The ends of a selection past 100
minutes stand whole beside the fade edges' scale.

Run: /usr/bin/python3 test_select.py PATH/twirlix PATH/e2e_render
"""

import os
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, fixture_sound, format_time,  # noqa: E402
                      frame_of_column, heard, write_stereo)

RATE = 11025
LENGTH = 3 * 60 * RATE  # three minutes: 1,984,500 frames, 2835 to a column of the whole view
BURST_COLUMN = 245      # the column of the whole view whose frames hold the burst
LATENCY = 1.5           # seconds for the sound to reach the recording after the program is done
BOX_TITLE = "Select exactly: m:ss.mmm, seconds, or frames with f"


def song():
    """A quiet hum in both channels with, in the left one, a loud 880 Hz burst of 100 ms that
    lies between the frames two columns of the whole view draw in the classic picture."""
    t = np.arange(LENGTH) / RATE
    left = 1500 * np.sin(2 * np.pi * 110 * t)
    right = 1200 * np.sin(2 * np.pi * 165 * t)
    first = frame_of_column(LENGTH, BURST_COLUMN) + 700
    burst = slice(first, first + RATE // 10)
    assert burst.stop < frame_of_column(LENGTH, BURST_COLUMN + 1)
    left[burst] += 28000 * np.sin(2 * np.pi * 880 * t[burst])
    values = np.stack([left, right], axis=1)
    return (32768 + np.round(values)).astype(np.uint16)


FULL_SCALE_AT = 2 * RATE  # where overs_song's full-scale burst starts


def overs_song():
    """Twenty seconds of floats: a quiet hum in both channels, a 5 ms burst at full scale
    (+1 and -1 in turn) in the left one at 2 s, and stretches of 20 ms beyond full scale
    (+-1.5) from 4 s to 8 s, in the left channel every 0.75 s and in the right at 5.5 s and
    7.25 s."""
    t = np.arange(20 * RATE) / RATE
    values = np.stack([0.1 * np.sin(2 * np.pi * 110 * t), 0.08 * np.sin(2 * np.pi * 165 * t)], axis=1)
    burst = slice(FULL_SCALE_AT, FULL_SCALE_AT + RATE * 5 // 1000)
    values[burst, 0] = np.where(np.arange(burst.stop - burst.start) % 2 == 0, 1.0, -1.0)
    beyond = RATE // 50
    for at, channel in [(4.5, 0), (5.25, 0), (6.0, 0), (6.75, 0), (7.5, 0), (5.5, 1), (7.25, 1)]:
        first = int(at * RATE)
        values[first:first + beyond, channel] = np.where(np.arange(beyond) % 2 == 0, 1.5, -1.5)
    return values.astype(np.float32)


def column_frames(view, column, width=dialog.VIEW_COLUMNS):
    """The frames a column of the peaks view stands for; the one frame at its start when the
    view has fewer frames than columns."""
    first, end = view
    n = end - first
    a, b = first + n * column // width, first + n * (column + 1) // width
    return (a, b) if b > a else (a, a + 1)


OVER_RED = (230, 40, 40)  # the line of a column holding a float beyond full scale


def peaks_picture(values, view, h=100, w=dialog.VIEW_COLUMNS, floats=None):
    """The 100 x 700 RGB peaks picture of the frames `view` of `values`: for each column and
    channel the lowest to the highest value, positive up, a quarter of the height at full
    scale, and inside it the RMS darker; with a float sample's own values `floats`, the line
    of a channel whose frames in the column hold one beyond full scale (or not a number) red."""
    image = np.empty((h, w, 3), dtype=np.uint8)
    image[:] = (180, 180, 255)
    line = [(190, 128, 128), (128, 190, 128)]
    loud = [(140, 70, 70), (70, 140, 70)]
    signed = values.astype(np.int64) - 32768
    quarter = h // 4
    for c in range(w):
        a, b = column_frames(view, c, w)
        part = signed[a:b]
        for ch, base in enumerate((h // 4, 3 * h // 4)):
            s = part[:, ch]
            top = base - int(np.trunc(quarter * int(s.max()) / 32768))
            bottom = base - int(np.trunc(quarter * int(s.min()) / 32768))
            over = floats is not None and not np.all(np.abs(floats[a:b, ch]) <= 1)
            image[max(top, 0):min(bottom, h - 1) + 1, c] = OVER_RED if over else line[ch]
            rms = np.sqrt(float(np.sum(s * s)) / len(s))
            r = int(quarter * rms / 32768)
            lo, hi = max(top, base - r), min(bottom, base + r)
            if lo <= hi:
                image[max(lo, 0):min(hi, h - 1) + 1, c] = loud[ch]
    return image


def left_rows_drawn(strip):
    """For each column of the strip's picture, how many rows of its upper half are not the
    background."""
    upper = strip[:50]
    return np.sum(np.any(upper != (180, 180, 255), axis=2), axis=0)


class Selecting(E2ECase):
    def test_peaks_view_is_seen_and_remembered(self):
        values = song()
        with tempfile.TemporaryDirectory(prefix="twirlix-settings-") as config:
            env = {"XDG_CONFIG_HOME": config}
            with Session(self.PROGRAM, self.RENDER_TOOL, extra_env=env) as s, \
                    Driver(self, s, timeout=30) as d:
                d.open()
                write_stereo(d.path("song.wav"), values, RATE)
                d.load("song.wav", values, RATE)
                classic = d.see("the classic picture of song.wav")
                x, y, w, h = dialog.VIEW
                rows = left_rows_drawn(classic[y:y + h, x + 1:x + w])  # column 0 lies under the band
                self.assertLess(rows.max(), 8, "the classic picture shows the burst")

                d.key("w")
                d.picture = peaks_picture(values, (0, LENGTH))
                d.say("Peaks view: each column shows the range and loudness of its frames (W: classic)")
                peaks = d.see("the peaks view of song.wav")
                rows = left_rows_drawn(peaks[y:y + h, x + 1:x + w])
                tall = [c + 1 for c in np.nonzero(rows > 40)[0]]
                self.assertEqual(tall, [BURST_COLUMN], "the columns that show the burst")
                with open(os.path.join(config, "twirlix", "settings")) as f:
                    self.assertEqual(f.read(), "view=peaks\n")

                with self.subTest("the peaks view zoomed in and after a twist of everything"):
                    view = dialog.fit_view((0, LENGTH // 8), LENGTH)
                    d.key("ctrl+t")
                    d.wait_text(BOX_TITLE)  # its fields empty: nothing is selected
                    s.xdotool("type", "--delay", "15", "0")
                    d.key("Tab")
                    s.xdotool("type", "--delay", "15", "%df" % (LENGTH // 8))
                    d.key("Return")
                    self.assertEqual(view, (0, LENGTH // 8))
                    d.state = d.state.select_frames((0, LENGTH // 8), view)
                    d.picture = peaks_picture(values, view)
                    d.say("Selected 0:00.000 to %s (%d frames)" % (format_time(LENGTH // 8, RATE),
                                                                    LENGTH // 8))
                    d.see("the first eighth in the peaks view")
                    d.key("ctrl+a")
                    d.state = d.state.select_frames((0, LENGTH))
                    d.say("Selected the whole sample, 0:00.000 to %s" % format_time(LENGTH, RATE))
                    d.see("all selected")
                    d.choose_options(Options(True, True, True, 3))
                    twisted, _, clipped = d.expect.twist(values, 0, 700, d.options())
                    d.press("Do the Twist")
                    d.show(twisted)
                    d.picture = peaks_picture(twisted, view)
                    d.say(scenario.twisted_status(0, LENGTH, clipped, RATE))
                    d.see("the peaks of the twisted eighth", timeout=30)

            with Session(self.PROGRAM, self.RENDER_TOOL, extra_env=env) as s, \
                    Driver(self, s, timeout=30) as d:
                d.open()
                write_stereo(d.path("song.wav"), values, RATE)
                d.load("song.wav", values, RATE)
                d.picture = peaks_picture(values, (0, LENGTH))
                d.see("the next run starts in the peaks view")
                d.key("w")
                d.picture = d.expect.picture(values)
                d.say("Classic view: one frame a column (W: peaks)")
                again = d.see("W: the classic picture again")
                np.testing.assert_array_equal(again[y:y + h, x:x + w], classic[y:y + h, x:x + w])
                with open(os.path.join(config, "twirlix", "settings")) as f:
                    self.assertEqual(f.read(), "view=classic\n")

    def test_full_scale_fills_its_lane_and_a_fitted_band_keeps_the_red(self):
        floats = overs_song()
        length = len(floats)
        x, y, w, h = dialog.VIEW
        with tempfile.TemporaryDirectory(prefix="twirlix-settings-") as config:
            env = {"XDG_CONFIG_HOME": config}
            with Session(self.PROGRAM, self.RENDER_TOOL, extra_env=env) as s, \
                    Driver(self, s, timeout=30) as d:
                d.open()
                d.expect.write_sound(d.path("overs.wav"), "wav-float", floats, RATE)
                d.load("overs.wav", floats, RATE, kind="32-bit float WAV", form="float")
                d.see("the classic picture of overs.wav")
                d.key("w")
                d.picture = peaks_picture(d.values, (0, length), floats=d.floats)
                d.say("Peaks view: each column shows the range and loudness of its frames (W: classic)")
                whole = d.see("the peaks view of overs.wav")

                with self.subTest("a full-scale burst fills its channel's half"):
                    column = FULL_SCALE_AT * dialog.VIEW_COLUMNS // length
                    drawn = np.any(whole[y:y + h, x + column] != (180, 180, 255), axis=1)
                    self.assertEqual(np.nonzero(drawn[:51])[0].tolist(), list(range(1, 51)),
                                     "the left line of the burst's column: rows 1 .. 50")

                def red_columns(image):
                    strip = image[y:y + h, x:x + w]
                    return int(np.sum(np.any(np.all(strip == OVER_RED, axis=2), axis=0)))

                with self.subTest("a selection the view is fitted to keeps its red columns"):
                    self.assertGreater(red_columns(whole), 0, "red columns in the whole view")
                    d.key("ctrl+t")
                    d.wait_text(BOX_TITLE)
                    s.xdotool("type", "--delay", "15", "0:04")
                    d.key("Tab")
                    s.xdotool("type", "--delay", "15", "0:08")
                    d.key("Return")
                    chosen = (4 * RATE, 8 * RATE)
                    view = dialog.fit_view(chosen, length)
                    self.assertEqual(view, chosen)
                    d.state = d.state.select_frames(chosen, view)
                    d.picture = peaks_picture(d.values, view, floats=d.floats)
                    expected_red = red_columns(np.pad(d.picture, ((y, 0), (x, 0), (0, 0))))
                    self.assertGreater(expected_red, 20, "the fitted view holds red columns")
                    d.say("Selected 0:04.000 to 0:08.000 (%d frames)" % (chosen[1] - chosen[0]))
                    fitted = d.see("4 to 8 s selected, the view fitted to it: the band over all of it")
                    self.assertEqual(red_columns(fitted), expected_red)
                    band = fitted[y + 99, x + 5]
                    self.assertFalse(np.array_equal(band, (180, 180, 255)), "the background tinted")
                    d.key("ctrl+a")
                    d.state = d.state.select_frames((0, length))
                    d.say("Selected the whole sample, 0:00.000 to %s" % format_time(length, RATE))
                    everything = d.see("Ctrl+A: all of it selected, the view kept")
                    self.assertEqual(red_columns(everything), expected_red)

    def test_typed_times_and_moved_ends(self):
        rate = 44100
        values = fixture_sound(3 * 60 * rate, 28)
        length = len(values)
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s, timeout=30) as d:
            d.open()
            write_stereo(d.path("song.wav"), values, rate)
            d.load("song.wav", values, rate)
            d.see("the whole of song.wav")

            with self.subTest("a bad time is refused in the box"):
                d.key("ctrl+t")
                d.wait_text(BOX_TITLE)
                s.xdotool("type", "--delay", "15", "1:00.000")
                d.key("Tab")
                s.xdotool("type", "--delay", "15", "9:99")
                d.key("Return")
                # The box again, the refused field taking the keys.
                d.wait_text('"9:99" is not a time: type m:ss.mmm, seconds, or frames with f')
                s.xdotool("key", "--delay", "15", "End", *["BackSpace"] * 4)
                s.xdotool("type", "--delay", "15", "1:04.000")
                d.key("Return")

            first, end = 2_646_000, 2_822_400
            view = dialog.fit_view((first, end), length)
            self.assertEqual(view, (first, end))
            d.state = d.state.select_frames((first, end), view)
            d.picture = d.expect.picture(values[first:end])
            d.say("Selected 1:00.000 to 1:04.000 (176400 frames)")
            d.see("1:00.000 to 1:04.000 selected, the view fitted to it")

            with self.subTest("a twist and a save change exactly the typed frames"):
                twisted, (t_first, t_end), _ = d.twist(values, rate)
                self.assertEqual((t_first, t_end), (first, end))
                d.see("the twisted range")
                saved = d.save_and_read("twisted.wav")
                np.testing.assert_array_equal(saved, twisted)
                # Within the frames 2,646,000 .. 2,822,399 and reaching both ends (at the very
                # ends the angle is too small to change a value).
                changed = np.nonzero(np.any(saved != values, axis=1))[0]
                self.assertTrue(first <= changed.min() < first + 20, changed.min())
                self.assertTrue(end - 20 <= changed.max() < end, changed.max())

            with self.subTest("a double click on the selection's times opens the box"):
                d.key("ctrl+f")
                d.state = d.state.with_view((0, length))
                d.picture = d.expect.picture(twisted)
                d.see("the whole sample")
                x, y = dialog.SELECTION_ENDS_AT
                d.double_click(x + 40, y + 4)
                # The first end's time selected in the field with the keys, the other plain.
                d.wait_text("1:00.000", inverted=True, what="the first end's time, selected")
                d.message_box([BOX_TITLE, "1:04.000"], key="Escape",
                              what="the box with the selection's times")
                d.see("Esc changed nothing")

            with self.subTest("Ctrl+T opens on the times selected: what is typed replaces them"):
                d.key("ctrl+t")
                d.wait_text(BOX_TITLE)
                d.wait_text("1:00.000", inverted=True, what="the first end's time, selected")
                s.xdotool("type", "--delay", "15", "2")
                d.wait_for(lambda img: "the old time still shows" if (
                    d.text.find(img, "1:00.000") or d.text.find(img, "1:00.000", inverted=True))
                    else None, what="the first end's time gone at the first key")
                d.key("Tab")
                d.wait_text("1:04.000", inverted=True, what="the other end's time, selected")
                s.xdotool("type", "--delay", "15", "3.5")
                d.key("Return")
                typed = (2 * rate, 3 * rate + rate // 2)
                view = dialog.fit_view(typed, length)
                d.state = d.state.select_frames(typed, view)
                d.picture = d.expect.picture(twisted[view[0]:view[1]])
                d.say("Selected 0:02.000 to 0:03.500 (%d frames)" % (typed[1] - typed[0]))
                d.see("2 to 3.5 s typed over the old times, the view fitted to them")
                d.key("ctrl+f")
                d.state = d.state.with_view((0, length))
                d.picture = d.expect.picture(twisted)
                d.see("the whole sample again")

            values = twisted
            with self.subTest("a drag from an end of the band moves that end only"):
                d.select(100, 300)
                kept_first = d.state.selected_frames()[0]
                band_end = d.state.stop
                d.select(band_end + 2, 420)  # within 3 columns of the end
                self.assertEqual(d.state.selected_frames()[0], kept_first)
                self.assertEqual(d.state.selected_frames()[1], dialog.even(frame_of_column(length, 420)))
                d.see("the end moved to column 420")
                # Zoomed in, the first end moves; the other keeps its exact frame.
                d.key("ctrl+1")
                sel = d.state.selected_frames()
                zoom = zoomed_in((0, length), length, sel)
                d.state = d.state.with_view(zoom)
                d.picture = d.expect.picture(values[zoom[0]:zoom[1]])
                d.see("zoomed in about the selection")
                d.select(d.state.start - 1, 20)
                self.assertEqual(d.state.selected_frames(),
                                 (dialog.even(frame_of_column(length, 20, zoom)), sel[1]))
                d.see("the first end moved in the zoomed view")

            with self.subTest("Shift+click moves the nearer end; Ctrl+T keeps it; Ctrl+A selects all"):
                sel = d.state.selected_frames()
                column = 650
                at = dialog.even(frame_of_column(length, column, d.state.view))
                d.shift_click(column)
                d.state = d.state.select_frames((sel[0], at))
                d.see("Shift+click past the end")
                # Ctrl+T and Return as the box opens: the same frames, though the box shows
                # their times rounded down to the millisecond.
                frames = d.state.selected_frames()
                self.assertNotEqual(frames[0] * 1000 % rate, 0, "an end that falls between milliseconds")
                d.key("ctrl+t")
                d.wait_text(BOX_TITLE)
                d.key("Return")
                view = dialog.fit_view(frames, length)
                d.state = d.state.select_frames(frames, view)
                d.picture = d.expect.picture(values[view[0]:view[1]])
                d.say("Selected %s to %s (%d frames)" % (format_time(frames[0], rate),
                                                          format_time(frames[1], rate),
                                                          frames[1] - frames[0]))
                d.see("Ctrl+T, Return: the selection kept exactly, the view fitted to it")
                d.key("ctrl+a")
                d.state = d.state.select_frames((0, length))
                d.say("Selected the whole sample, 0:00.000 to %s" % format_time(length, rate))
                d.see("Ctrl+A: all")

            with self.subTest("help names the ways to select"):
                d.press("help")
                d.read_help(["Shift+click", "Ctrl+A for all, Ctrl+T (or a double click",
                             "W switches the strip", "OK"])
                d.see("the dialog after help")
            d.press("quit")  # saved since the twist: no question
            self.assertEqual(s.wait_exit(), 0)

    def test_times_of_a_long_sound_stand_clear_of_the_fade_edges(self):
        """Over 100 minutes each time has three digits of minutes: the selection's ends, said
        without "from", still read whole, and the fade edges' scale beside them too."""
        rate = 1000
        length = 200 * 60 * rate
        t = np.arange(length) / rate
        hum = 1500 * np.sin(2 * np.pi * 50 * t)
        values = (32768 + np.round(np.stack([hum, -hum], axis=1))).astype(np.uint16)
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s, timeout=30) as d:
            d.open()
            write_stereo(d.path("long.wav"), values, rate)
            d.load("long.wav", values, rate)
            d.select(350, 640)
            first, end = d.state.selected_frames()
            ends = "%s to %s" % (format_time(first, rate), format_time(end, rate))
            self.assertEqual(ends, "100:00.000 to 182:51.428")
            image = d.see("the selection of 82 minutes from minute 100")
            x, y = dialog.SELECTION_ENDS_AT
            fade = dialog.BY_NAME["fade scale"]
            self.assertEqual(d.text.find(image, ends, (x, y, fade.x - 1, y + 9)), [(x, y)])
            self.assertEqual(d.text.find(image, fade.text, (fade.x, fade.y, fade.x + fade.w - 1, fade.y + 9)),
                             [(fade.x, fade.y)], "the fade edges' scale stands whole")

    def test_click_sets_where_play_starts(self):
        rate = 44100
        values = fixture_sound(8 * rate, 29)
        length = len(values)
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            write_stereo(d.path("play.wav"), values, rate)
            d.load("play.wav", values, rate)
            d.see("the whole of play.wav")
            # Zoomed in twice about the middle: a column is 126 frames, the slider's 504.
            # Each key seen done before the next: the dialog takes one command key at a time.
            view = (0, length)
            for times in ("once", "twice"):
                d.key("ctrl+1")
                view = zoomed_in(view, length, (0, 0))
                d.state = d.state.with_view(view)
                d.picture = d.expect.picture(values[view[0]:view[1]])
                d.see("zoomed in " + times)
            d.select(333, 333)  # a click
            start = frame_of_column(length, 333, view)
            self.assertNotEqual(start, frame_of_column(length, d.state.sliders["position"]),
                                "the slider alone cannot give the clicked frame")
            d.see("the click: the slider and the position field at its frame")
            since = s.sound.captured_bytes()
            d.press("play")
            d.state.play_label = "stop"
            d.say("Playing from " + format_time(start, rate))
            d.see("playing from the clicked frame")
            d.press("play")
            d.state.play_label = "play"
            d.say("Stopped")
            d.see("stopped")
            time.sleep(LATENCY)
            recording = s.sound.read(since, s.sound.captured_bytes())
            got = heard(recording, values)
            self.assertEqual(got.first, start, "the play from the click: %s" % (got,))
            self.assertGreater(got.count, rate // 10, "too little heard: %s" % (got,))


def zoomed_in(view, length, selection):
    """The view Ctrl+1 gives: twice as narrow (no narrower than a frame a column), the
    selection's middle (the view's middle when nothing is selected) under the middle column,
    within the sample."""
    first, end = view
    half = dialog.VIEW_COLUMNS // 2
    a, b = selection
    frame = (a + b) // 2 if b > a else first + (end - first) * half // dialog.VIEW_COLUMNS
    width = max((end - first) // 2, min(dialog.VIEW_COLUMNS, length))
    start = min(max(frame - width * half // dialog.VIEW_COLUMNS, 0), length - width)
    return start, start + width


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
