# SPDX-License-Identifier: GPL-3.0-or-later
"""The preview, end to end with real sound: P loops the selection as the twist would make it
while the sample stays as it was (a save writes the original, the strip draws the twist); a
change of direction while looping is heard in the loop, and the time from the click to the
change in the recording is measured; the status line's forecast of clipped values is what the
twist then clips; "Do the Twist" applies what was heard (the saved file equals that twist) as one undo step; Esc
ends a preview with nothing changed. A 24-bit sound previews at its own precision, heard at
24 bits. Fade edges: a twist with 50 ms fades saved as defined, and
played across its end, with no step there larger than the tone's own.

Run: /usr/bin/python3 test_preview.py PATH/twirlix PATH/e2e_render
(E2E_REPORT_DIR=folder also writes there a picture of the recording across the faded edge.)
"""

import math
import os
import shutil
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import HarnessError, Session, program_and_tool_from_argv  # noqa: E402
import scenario  # noqa: E402
from scenario import (MATCH_LSB, Driver, E2ECase, Options, fixture_sound, format_time,  # noqa: E402
                      frame_of_column, guard, heard, locate, read_wav, signed, twist_frames_of,
                      write_stereo)

RATE = 44100
CHANGE_HEARD_WITHIN = 0.2  # seconds from an option's click to the loop's new sound
CLICK_HOLD = 0.05          # seconds the button is held down for a click
LATENCY = 1.5              # seconds for the sound to reach the recording


def level_text(level):
    """A level as the status line gives it, in dB of full scale with one decimal."""
    if level <= 0:
        return "-inf dB"
    text = ("%+.1f" if 20 * math.log10(level) > 0 else "%.1f") % (20 * math.log10(level))
    return ("0.0" if text in ("+0.0", "-0.0") else text) + " dB"


def gain_text(gain):
    """The fitting gain as the status line gives it: "gain -2.10 dB"."""
    db = "%.2f" % (20 * math.log10(gain)) if gain > 0 else "-inf"
    return "gain %s dB" % ("0.00" if db == "-0.00" else db)


def forecast_status(span, clipped, peak, fit=False, gain=1.0, before="Previewing"):
    """The status line while previewing frames `span` (its text), or with before="Twist of"
    what H says of them before a twist."""
    text = "%s %s: " % (before, span)
    if fit:
        text += gain_text(gain) + ", "
    text += ("no value would clip" if clipped == 0 else
             "%d value%s would clip" % (clipped, "" if clipped == 1 else "s"))
    return text + ", peak " + level_text(peak)


def head_columns(image):
    x, y, w, h = dialog.VIEW
    strip = image[y:y + h, x:x + w]
    return np.all(strip == 0, axis=(0, 2))


class Preview(E2ECase):
    def quit(self, s, d):
        """Quits, dropping the twist if one is not saved: the program ends normally."""
        d.press("quit")
        question = scenario.QUIT_QUESTION[1]
        deadline = time.monotonic() + 10
        while s.app.poll() is None:
            self.assertLess(time.monotonic(), deadline, "neither ended nor asking")
            try:
                asking = d.text.find(d.grab(), question)
            except HarnessError:
                asking = False  # the window went as the program ended
            if asking:
                d.message_box(scenario.QUIT_QUESTION, button="Don't save")
                break
            time.sleep(0.05)
        self.assertEqual(s.wait_exit(), 0)

    def wait_strip(self, d, picture, what):
        """Waits until the strip shows `picture` (with the band) but for the play head."""
        expected = dialog.expected_window(d.s.renderer, d.state, picture)
        x, y, w, h = dialog.VIEW

        def check(image):
            differ = np.any(image[y:y + h, x:x + w] != expected[y:y + h, x:x + w], axis=2)
            differ[:, head_columns(image)] = False
            return None if not differ.any() else "%d pixels differ" % differ.sum()
        d.wait_for(check, what=what)

    def test_preview_loops_changes_and_applies(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            # Loud enough that the twist passes full scale.
            values = fixture_sound(4 * RATE, 47, low=12000, high=30000)
            write_stereo(d.path("loud.wav"), values, RATE)
            d.load("loud.wav", values, RATE)
            d.see("the loaded sample")
            d.select(175, 525)
            first, end = twist_frames_of(len(values), 175, 525)
            n = end - first
            span = "%s to %s" % (format_time(first, RATE), format_time(end, RATE))
            right, _, right_clipped, _, right_peak = d.expect.twist_edged(values, 175, 525,
                                                                          Options(), RATE)
            left, _, left_clipped, _, left_peak = d.expect.twist_edged(
                values, 175, 525, Options(right=False), RATE)
            guard(right_clipped > 0 and left_clipped > 0, "the twists clip")
            guard(np.mean(np.any(right[first:end] != left[first:end], axis=1)) > 0.9,
                  "the two directions differ over most of the range")

            with self.subTest("H says what the twist would clip before it"):
                d.key("h")
                d.say(forecast_status(span, right_clipped, right_peak, before="Twist of"))
                d.see("the forecast before a twist")

            with self.subTest("P loops the twist; the strip draws it; a save writes the original"):
                since = s.sound.captured_bytes()
                d.key("p")
                d.state.play_label = "stop"
                d.say(forecast_status(span, right_clipped, right_peak))
                d.see("previewing")
                self.wait_strip(d, d.expect.picture(right), "the strip drawing the twist")
                d.save("original.wav")
                d.see("saved while previewing")
                d.wait_file(d.path("original.wav"))
                self.assertTrue(np.array_equal(read_wav(d.path("original.wav")).values, values),
                                "the saved file holds the sample as it was loaded")
                deadline = time.monotonic() + 15
                while s.sound.captured_bytes() - since < 4 * (2 * n + RATE):
                    self.assertLess(time.monotonic(), deadline, "the preview is not heard")
                    time.sleep(0.05)
                recording = s.sound.read(since, s.sound.captured_bytes())
                got = heard(recording, np.tile(right[first:end], (4, 1)))
                # The loop's copies are alike: the recording may be placed on any of them.
                self.assertEqual(got.first % n, 0, "the loop's first frame: %s" % (got,))
                self.assertGreaterEqual(got.count, 2 * n - 4096,
                                        "the twisted selection heard twice in a row: %s" % (got,))
                self.assertEqual(got.gaps, 0, "silence within the loop")
                d.played((first, end), right)
                # Both clip marks lit now, the loops that follow light no more.
                guard(d.state.clips == (True, True), "the twist reaches full scale in both channels")

            with self.subTest("a change of direction while looping is heard within 0.2 s"):
                # A quick click: the recording's length as the button goes down, and as it
                # comes up (the dialog takes the radio button's choice then).
                d.hover(*dialog.radio_spot("left"))
                pressed = s.sound.captured_bytes() // 4
                s.xdotool("mousedown", "1", "sleep", str(CLICK_HOLD), "mouseup", "1")
                clicked = s.sound.captured_bytes() // 4
                d.park()
                d.state = d.state.choose("left")
                d.say(forecast_status(span, left_clipped, left_peak))
                d.wait_status(d.status)
                deadline = time.monotonic() + 15
                while s.sound.captured_bytes() // 4 < clicked + int(1.5 * RATE):
                    self.assertLess(time.monotonic(), deadline, "the loop stopped")
                    time.sleep(0.05)
                recording = s.sound.read(since, s.sound.captured_bytes())
                at_click = clicked - since // 4
                lag = locate(recording[:at_click], np.tile(right[first:end], (4, 1)))
                index = (np.arange(len(recording)) - lag) % n
                near = lambda data: np.all(  # noqa: E731
                    np.abs(recording.astype(np.int32) - signed(data[first:end])[index]
                           .astype(np.int32)) <= MATCH_LSB, axis=1)
                right_only, left_only = near(right) & ~near(left), near(left) & ~near(right)
                self.assertFalse(left_only[:at_click].any(), "the new direction before the click")
                later = np.nonzero(left_only[at_click:])[0]
                self.assertTrue(len(later) > 0, "the new direction is never heard")
                changed = at_click + int(later[0])
                delay = (changed - at_click) / RATE
                print("preview: a change of direction heard %.0f ms after the click's release, "
                      "%.0f ms after its press (held %.0f ms)"
                      % (1000 * delay, 1000 * (changed - (pressed - since // 4)) / RATE,
                         1000 * CLICK_HOLD), file=sys.stderr)
                self.assertLess(delay, CHANGE_HEARD_WITHIN)
                self.assertFalse(right_only[changed:].any(), "the old direction after the change")
                self.assertGreater(np.mean(left_only[changed:]), 0.8, "the loop in the new direction")

            with self.subTest("Do the Twist applies what was heard and ends the preview"):
                twisted, (a, b), clipped = d.twist(values, RATE)
                self.assertEqual((a, b), (first, end))
                self.assertTrue(np.array_equal(twisted, left))
                self.assertEqual(clipped, left_clipped, "the forecast is what the twist clips")
                d.state.play_label = "play"
                d.see("the twist applied, the preview ended")
                self.assertTrue(np.array_equal(d.save_and_read("applied.wav"), left))

            with self.subTest("the twist from the preview is one undo step"):
                d.key("ctrl+z")
                d.show(values)
                d.say("Undid the twist of " + span)
                d.see("the twist undone")
                d.key("ctrl+y")
                d.show(left)
                d.say("Redid the twist of " + span)
                d.see("the twist redone")

            with self.subTest("the button or P starts it; P, Space or Esc end it, nothing changed"):
                twice, _, twice_clipped, _, twice_peak = d.expect.twist_edged(
                    left, 175, 525, Options(right=False), RATE)
                for start, stop, said in (("button", "p", "Stopped the preview"),
                                          ("p", "space", "Stopped"),
                                          ("p", "Escape", "Stopped the preview")):
                    if start == "button":
                        d.press("preview")
                    else:
                        d.key(start)
                    d.state.play_label = "stop"
                    d.say(forecast_status(span, twice_clipped, twice_peak))
                    d.see("previewing the twisted sample, started by " + start)
                    d.key(stop)
                    d.state.play_label = "play"
                    d.say(said)
                    d.show(left)
                    d.see("the preview ended by %s, the sample as it was" % stop)

            with self.subTest("keep under full scale: the gain said before, nothing clipped"):
                box = dialog.BY_NAME["keep under full scale"]
                d.click((box.x + box.h // 2, box.y + box.h // 2))
                d.state = d.state.toggle("keep under full scale")
                d.drop_focus()
                fitted, _, fitted_clipped, gain, peak = d.expect.twist_edged(
                    left, 175, 525, Options(right=False, fit=True), RATE)
                guard(gain < 1, "the twist of the twisted range passes full scale")
                self.assertEqual(fitted_clipped, 0)
                d.key("h")
                d.say(forecast_status(span, 0, peak, True, gain, before="Twist of"))
                d.see("the gain before the twist")
                twisted, _, clipped = d.twist(left, RATE)
                self.assertEqual(clipped, 0)
                self.assertTrue(np.array_equal(twisted, fitted))
                d.say(d.status + ", " + gain_text(gain))
                d.see("twisted under full scale, the gain said")
                self.assertTrue(np.array_equal(d.save_and_read("fitted.wav"), fitted))

            with self.subTest("a new selection while previewing is previewed in its place"):
                d.key("p")
                d.state.play_label = "stop"
                _, _, c, g, p = d.expect.twist_edged(fitted, 175, 525, Options(right=False, fit=True),
                                                     RATE)
                d.say(forecast_status(span, c, p, True, g))
                d.see("previewing the fitted sample")
                a, b = twist_frames_of(len(values), 300, 600)
                moved, _, c, g, p = d.expect.twist_edged(fitted, 300, 600,
                                                         Options(right=False, fit=True), RATE)
                d.say(forecast_status("%s to %s" % (format_time(a, RATE), format_time(b, RATE)),
                                      c, p, True, g))
                d.select(300, 600)
                d.see("previewing the new selection")
                since = s.sound.captured_bytes()
                deadline = time.monotonic() + 15
                while s.sound.captured_bytes() - since < 4 * (2 * (b - a) + RATE):
                    self.assertLess(time.monotonic(), deadline, "the preview is not heard")
                    time.sleep(0.05)
                got = heard(s.sound.read(since, s.sound.captured_bytes()),
                            np.tile(moved[a:b], (4, 1)))
                self.assertGreaterEqual(got.count, 2 * (b - a) - 4096,
                                        "the new selection's twist heard in a loop: %s" % (got,))
                d.key("p")
                d.state.play_label = "play"
                d.say("Stopped the preview")
                d.see("the preview of the new selection ended")
            self.quit(s, d)

    def test_preview_at_24_bits(self):
        """A 24-bit sound previews at its own precision: the loop heard is the 24-bit twist,
        sent at 24 bits and recorded at that precision, and the forecast counts the 24-bit
        twist's clipped values."""
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True, sound_precise=True) as s, \
                Driver(self, s) as d:
            d.open()
            rng = np.random.default_rng(5)
            deep = ((fixture_sound(3 * RATE, 53, low=9000, high=30000).astype(np.int32) - 32768) * 256
                    + rng.integers(0, 256, size=(3 * RATE, 2))).astype(np.int32)
            d.expect.write_sound(d.path("deep.wav"), "wav-24", deep, RATE)
            d.load("deep.wav", deep, RATE, kind="24-bit WAV", form="int24", check_dump=False)
            d.see("the loaded 24-bit sound")
            d.select(150, 450)
            twisted, (first, end), clipped = d.expect.twist_wide("int24", deep, 150, 450, Options())
            guard(clipped > 0, "the twist clips")
            sent_twist = scenario.sent_level("int24", twisted)
            n = end - first
            span = "%s to %s" % (format_time(first, RATE), format_time(end, RATE))
            since = s.sound.captured_bytes()
            d.key("p")
            d.state.play_label = "stop"
            d.say("Previewing %s: %d values would clip, peak " % (span, clipped), open_end=True)
            d.see("previewing at 24 bits")
            deadline = time.monotonic() + 15
            while s.sound.captured_bytes() - since < s.sound.frame_bytes * (2 * n + RATE):
                self.assertLess(time.monotonic(), deadline, "the preview is not heard")
                time.sleep(0.05)
            recording = s.sound.read(since, s.sound.captured_bytes())
            got = heard(recording, np.tile(sent_twist[first:end], (4, 1)))
            self.assertEqual(got.first % n, 0, "the loop's first frame: %s" % (got,))
            self.assertGreaterEqual(got.count, 2 * n - 4096, "the loop heard twice: %s" % (got,))
            self.assertEqual(got.gaps, 0, "silence within the loop")
            d.played((first, end), twisted)
            if got.slipped == 0:
                # Played at the sink's own rate and level, value for value at 24 bits: the
                # 24-bit twist itself (a frame lost to a dropout is silence, passed over).
                looped = np.tile(sent_twist[first:end], (4, 1))
                at = np.arange(got.first, got.first + got.count)
                played = recording[got.lag + at]
                loud = np.any(np.abs(played) > scenario.SILENT_LSB, axis=1)
                differ = np.any(np.abs(played - looped[at]) > scenario.HALF_24_BIT_STEP, axis=1)
                print("24-bit preview: %d of %d frames heard exactly as the 24-bit twist, "
                      "%d silent" % (np.sum(loud & ~differ), len(at), np.sum(~loud)), file=sys.stderr)
                self.assertEqual(int(np.sum(loud & differ)), 0,
                                 "frames heard otherwise than the 24-bit twist")
            d.key("p")
            d.state.play_label = "play"
            d.say("Stopped the preview")
            d.see("the preview ended")
            self.quit(s, d)

    def test_faded_edge_recorded(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            d.open()
            frames = 3 * RATE
            t = np.arange(frames)
            tone = np.round(16000 * np.sin(2 * np.pi * 1000 * t / RATE)).astype(np.int32)
            values = (np.stack([tone, tone], axis=1) + 32768).astype(np.uint16)
            write_stereo(d.path("tone.wav"), values, RATE)
            d.load("tone.wav", values, RATE)
            d.see("the loaded tone")
            d.set_slider("fade", 4)
            d.select(100, 500)
            twisted, (first, end), _ = d.twist(values, RATE)
            d.see("the tone twisted with 50 ms fades")
            self.assertTrue(np.array_equal(d.save_and_read("faded.wav"), twisted))

            # Played across the range's end.
            column = d.set_slider("position", 430)
            start = frame_of_column(frames, column)
            guard(start < end - RATE // 5, "the play starts well before the range's end")
            since = s.sound.captured_bytes()
            d.press("play")
            d.state.play_label = "stop"
            d.say("Playing from " + format_time(start, RATE))
            deadline = time.monotonic() + 15
            while s.sound.captured_bytes() - since < 4 * (end - start + RATE // 2):
                self.assertLess(time.monotonic(), deadline, "the play is not heard")
                time.sleep(0.05)
            d.press("play")
            d.state.play_label = "play"
            d.say("Stopped")
            d.see("stopped")
            recording = s.sound.read(since, s.sound.captured_bytes())
            # The tone repeats every 441 frames, so the recording is placed by its first sound:
            # the frame the play started at, or the next where that one is near silence.
            rec = recording.astype(np.int32)
            onset = int(np.nonzero(np.any(np.abs(rec) > scenario.SILENT_LSB, axis=1))[0][0])
            data = signed(twisted).astype(np.int32)
            lag = min((onset - f for f in (start, start + 1)),
                      key=lambda lg: np.abs(rec[lg + start + 2:lg + end + RATE // 4]
                                            - data[start + 2:end + RATE // 4]).max())
            off = np.abs(rec[lag + start + 2:lag + end + RATE // 4] - data[start + 2:end + RATE // 4])
            self.assertLessEqual(int(off.max()), MATCH_LSB, "the recording is the play of the twist")
            at_end = lag + end  # the recording's frame of the first frame after the range
            steps = np.abs(np.diff(rec, axis=0)).max(axis=1)
            tone_step = int(steps[at_end + 10:at_end + RATE // 5].max())
            across = int(steps[at_end - 2:at_end + 1].max())
            fade = RATE * 50 // 1000
            print("faded end: largest step across it %d, the tone's own %d" % (across, tone_step),
                  file=sys.stderr)
            self.assertLessEqual(across, tone_step, "a step across the faded end")
            self.keep_edge_picture(s, d, rec, at_end, fade)
            self.quit(s, d)

    def keep_edge_picture(self, s, d, rec, at_end, fade):
        """The recording's left channel from 1.5 fades before the range's end to half a fade
        after it, one column a frame pair: the fade between the lines, the end at the red one."""
        lo, hi = at_end - 3 * fade // 2, at_end + fade // 2
        part = rec[lo:hi, 0]
        width, height = len(part) // 2, 240
        image = np.full((height, width, 3), 255, dtype=np.uint8)
        image[height // 2, :] = 200
        for x in range(width):
            pair = part[2 * x:2 * x + 2]
            ys = (height // 2 - pair * (height // 2 - 4) // 32768).astype(int)
            image[ys.min():ys.max() + 1, x] = (40, 40, 160)
        image[:, (at_end - fade - lo) // 2] = (0, 150, 0)
        image[:, (at_end - lo) // 2] = (200, 0, 0)
        path = d.keep(image, "faded-edge")
        folder = os.environ.get("E2E_REPORT_DIR")
        if folder:
            os.makedirs(folder, exist_ok=True)
            shutil.copy(path, os.path.join(folder, "faded-edge.png"))


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
