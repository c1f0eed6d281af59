# SPDX-License-Identifier: GPL-3.0-or-later
"""How long the user waits on an hour of stereo (16-bit at 44.1 kHz, or 24-bit at 48 kHz), end to
end: the real program under
Xvfb, driven with real keys and clicks, each time measured from the input event to the screen
showing the result (the status line, which the dialog draws with the picture):

  - load: Return in the file selector -> "Loaded hour.wav: ..."
  - twist over the whole sample: release of "Do the Twist" -> "Twisted ...: N values clipped"
  - save: Return in the file selector -> "Saved ..." (the file renamed in place, synced)
  - undo: Ctrl+Z -> "Undid the twist of ..." (an undo past the save just made, which the journal
    keeps for recovery before the status line shows: it replays from the file the save kept)

Every round loads the file, twists all of it, saves, undoes and saves again; the first round's
saved files are checked against the expected twist (e2e_expect, the straightforward code) and the
loaded data. Run by hand (not a ctest):

  /usr/bin/python3 bench/e2e_hour.py build/twirlix build/e2e_render [rounds [hours [16|24]]]

Prints every figure of every round, the medians, and the program's peak resident memory.
"""

import os
import statistics
import sys
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Options, format_time, twisted_status, write_stereo  # noqa: E402

RATE = 44100
ROUNDS = 3
HOURS = 1.0
BITS = 16


def hour_values(frames):
    """Program values of a loud mix: a saw on the left, a triangle on the right, noise on both."""
    f = np.arange(frames, dtype=np.int64)
    noise = ((f * 2654435761) >> 7 & 0x3FF) - 512
    left = (f * 37) % 40000 - 20000 + noise
    tri = (f * 11) % 60000
    right = np.where(tri < 30000, tri, 60000 - tri) - 15000 - noise
    values = np.empty((frames, 2), dtype=np.uint16)
    values[:, 0] = (left + 32768).astype(np.uint16)
    values[:, 1] = (right + 32768).astype(np.uint16)
    return values


def hour_values_24(frames):
    """The same mix as 24-bit values (signed, N x 2), with noise in the low 8 bits as well."""
    values = (hour_values(frames).astype(np.int32) - 32768) * 256
    f = np.arange(frames, dtype=np.int64)
    values[:, 0] += ((f * 40503) >> 3 & 0xFF).astype(np.int32) - 128
    values[:, 1] -= ((f * 48271) >> 5 & 0xFF).astype(np.int32) - 128
    return values


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


class HourEndToEnd(E2ECase):
    def timed_return(self, d, text, timeout=120):
        """Return in the open selector, then the status `text`: seconds in between."""
        t0 = time.monotonic()
        d.key("Return")
        d.wait_status(text, timeout=timeout)
        return time.monotonic() - t0

    def test_hour(self):
        frames = int(HOURS * 3600 * RATE)
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s, timeout=120) as d:
            d.open()
            opt = Options(full_turn=True, right=True, linear=True, rotations=1)
            if BITS == 24:
                values = hour_values_24(frames)
                path = d.expect.write_sound(d.path("hour.wav"), "wav-24", values, RATE)
                twisted, (first, end), clipped = d.expect.twist_wide("int24", values, 0,
                                                                     dialog.VIEW_COLUMNS, opt)
                kind = "24-bit WAV, "
            else:
                values = hour_values(frames)
                path = write_stereo(d.path("hour.wav"), values, RATE)
                twisted, (first, end), clipped = d.expect.twist(values, 0, dialog.VIEW_COLUMNS, opt)
                kind = ""
            os.sync()
            print("%s: %d frames, %.0f MiB" % (path, frames, os.path.getsize(path) / 2**20))
            times = {"load": [], "twist": [], "save": [], "undo": []}
            loaded_status = "Loaded hour.wav: %s%d Hz, %s" % (kind, RATE, format_time(frames, RATE))
            for round_number in range(1, ROUNDS + 1):
                d.open_command("load", "button")
                d.selector("Load a sample")
                d.type_path(path, enter=False)
                times["load"].append(self.timed_return(d, loaded_status))
                # The model of what the window shows now, as Driver.accepted keeps it, without
                # the expected picture (the strip is left out of the comparisons).
                d.length, d.rate = frames, RATE
                d.state.fields = d.state.fields[:2] + (
                    scenario.field_time(scenario.frame_of_column(
                        frames, d.state.sliders["position"]), RATE),
                    scenario.field_time(frames, RATE))
                d.say(loaded_status)

                if round_number == 1:
                    d.select(0, dialog.VIEW_COLUMNS, check=False)
                    d.wait_steady()
                # The button acts on its release: the clock starts before the release is sent.
                sx, sy = d._screen(*dialog.centre("Do the Twist"))
                s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", 0.03, "mousemove", "--sync",
                          sx, sy, "sleep", 0.03, "mousedown", "1", "sleep", 0.1)
                t0 = time.monotonic()
                s.xdotool("mouseup", "1")
                d.wait_status(twisted_status(first, end, clipped, RATE), timeout=120)
                times["twist"].append(time.monotonic() - t0)
                d.park()

                saved = "twisted-%d.wav" % round_number
                d.open_command("save", "button")
                d.selector("Save the sample")
                d.type_path(d.path(saved), enter=False)
                times["save"].append(self.timed_return(d, "Saved " + saved))

                t0 = time.monotonic()
                d.key("ctrl+z")
                d.wait_status("Undid the twist of %s to %s" % (format_time(first, RATE),
                                                               format_time(end, RATE)), timeout=120)
                times["undo"].append(time.monotonic() - t0)

                undone = "undone-%d.wav" % round_number
                d.open_command("save", "button")
                d.selector("Save the sample")
                d.type_path(d.path(undone), enter=False)
                self.timed_return(d, "Saved " + undone)
                if round_number == 1 and BITS == 24:
                    for name, want in ((saved, twisted), (undone, values)):
                        got = d.expect.read_sound(d.path(name))
                        self.assertEqual((got.format, got.channels, got.rate), ("wav-24", 2, RATE))
                        np.testing.assert_array_equal(got.data, want)
                if round_number == 1 and BITS == 16:
                    np.testing.assert_array_equal(scenario.read_wav(d.path(saved)).values, twisted)
                    np.testing.assert_array_equal(scenario.read_wav(d.path(undone)).values, values)
                    print("round 1: the saved twist equals the straightforward code's, the saved "
                          "undo the loaded data")
                for name in (saved, undone):
                    os.remove(d.path(name))
                print("round %d: %s" % (round_number, ", ".join(
                    "%s %.3f s" % (k, v[-1]) for k, v in times.items())), flush=True)
            print("peak resident memory of the program: %.0f MiB" % (peak_kib(s.app.pid) / 1024))
            print("medians over %d rounds: %s" % (ROUNDS, ", ".join(
                "%s %.3f s" % (k, statistics.median(v)) for k, v in times.items())))
            d.press("quit")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    if len(rest) > 1:
        ROUNDS = int(rest[1])
    if len(rest) > 2:
        HOURS = float(rest[2])
    if len(rest) > 3:
        BITS = int(rest[3])
        if BITS == 24:
            RATE = 48000
    unittest.main(argv=rest[:1], verbosity=2)
