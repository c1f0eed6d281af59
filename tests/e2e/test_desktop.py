# SPDX-License-Identifier: GPL-3.0-or-later
"""The program as a desktop runs it: a file named on the command line is loaded as the load
command loads it (picture, dump, status line, the window's title and class), a refused one
leaves the program running and empty with its message; the title names the file and marks a
twist that is not saved. Without a display, --version, --help, a bad option and the batch mode
answer on their own, and the batch mode writes what the dialog's twist gives.

Run: /usr/bin/python3 test_desktop.py PATH/twirlix PATH/e2e_render
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import PARK, HarnessError, Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Expect, Options, expect_tool, write_stereo  # noqa: E402

DASH = "\u2014"
WINDOW_CLASS = ("twirlix", "Twirlix")  # instance and class, as the desktop entry names them


class DesktopSession(Session):
    """A session with the window's title and class at hand."""

    def wait_title(self, title, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.window_title() != title:
            if time.monotonic() > deadline:
                raise HarnessError("the title is %r, not %r" % (self.window_title(), title))
            time.sleep(0.05)

    def window_class(self):
        text = self.run_x(["xprop", "-id", self.window, "WM_CLASS"])
        return tuple(re.findall(r'"([^"]*)"', text))


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def song_values():
    rng = np.random.default_rng(11)
    t = np.arange(6000)
    left = 32768 + 20000 * np.sin(t / 40.0) + rng.integers(-3000, 3000, t.size)
    right = 32768 + 12000 * np.cos(t / 25.0)
    return np.stack([left, right], axis=1).astype(np.uint16)


class FileArgument(E2ECase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="twirlix-desktop-")
        self.addCleanup(shutil.rmtree, self.files, True)

    def test_a_file_loads_and_the_title_follows_it(self):
        values, rate = song_values(), 22050
        song = os.path.join(self.files, "song.wav")
        write_stereo(song, values, rate=rate)
        with DesktopSession(self.PROGRAM, self.RENDER_TOOL, args=[song]) as s, \
                Driver(self, s) as d:
            d.open()
            with self.subTest("loaded at the start: picture, fields, status, dump, title, class"):
                d.accepted("song.wav", values, rate)
                d.see("song.wav loaded from the command line")
                self.assertEqual(s.stdout_text(), scenario.dump_text(values))
                s.wait_title("song.wav %s Twirlix" % DASH)
                self.assertEqual(s.window_class(), WINDOW_CLASS)

            with self.subTest("the file selector starts at the file"):
                d.press("load")
                field = d.selector("Load a sample")
                d.wait_field(field, song, "the path of the file from the command line")
                d.key("Escape")
                d.see("the dialog after the cancel")

            with self.subTest("a twist not saved is marked, its undo takes the mark away"):
                d.select(150, 500)
                _, (first, end), _ = d.twist(values, rate)
                d.see("the twisted picture")
                s.wait_title("*song.wav %s Twirlix" % DASH)
                d.press("undo")
                d.show(values)
                d.say("Undid the twist of %s to %s" % (scenario.format_time(first, rate),
                                                       scenario.format_time(end, rate)))
                d.see("the picture after the undo")
                s.wait_title("song.wav %s Twirlix" % DASH)

            with self.subTest("saved under another name, the title names that file"):
                d.twist(values, rate)
                d.see("twisted again")
                s.wait_title("*song.wav %s Twirlix" % DASH)
                d.save("saved.wav")
                d.see("the status after saving")
                s.wait_title("saved.wav %s Twirlix" % DASH)

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    # A file the loader refuses: its name, how it is written (None: it does not exist), the
    # message box's first line and the status line's words after "Refused NAME: " (None: the
    # library's own words, not checked).
    REFUSED = [
        ("gone.wav", None, "Cannot open this file:", "file not found"),
        ("notes.wav", lambda p: write_text(p, "Not a sound at all.\n" * 20),
         "Cannot read this file as sound:", "not a readable sound file"),
    ]

    def test_a_refused_file_leaves_the_program_running_and_empty(self):
        for name, writer, why, brief in self.REFUSED:
            path = os.path.join(self.files, name)
            if writer:
                writer(path)
            with self.subTest(name), \
                    DesktopSession(self.PROGRAM, self.RENDER_TOOL, args=[path]) as s, \
                    Driver(self, s) as d:
                d.wait_text(why)
                close_box_with_return(d)
                d.show(np.zeros((0, 2), dtype=np.uint16))
                d.say("Refused %s: %s" % (name, brief or ""), open_end=brief is None)
                d.see("the empty dialog with the refusal on the status line")
                self.assertIsNone(s.app.poll(), "the program runs on")
                self.assertEqual(s.stdout_text(), "")
                s.wait_title("Twirlix")
                d.press("load")
                field = d.selector("Load a sample")
                d.wait_field(field, path, "the refused file's path")
                d.key("Escape")
                d.see("the dialog after the cancel")
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)


def close_box_with_return(d):
    """Return on a message box that opened as the program started. The library's pointer
    starts in the middle of the window, on the box: the pointer goes onto the button, and Return
    follows once the button shows the focus (a dotted frame inside its left edge)."""
    found = []

    def button_seen(image):
        found[:] = d.text.find(image, "OK")
        if len(found) != 1:
            return "the button OK is not to be seen"
        return d.pointer_problem(image)

    d.move_until(PARK, button_seen, "the box's button, with the pointer parked")
    (x, y), = found
    image = d.grab()
    left = x - 1
    while left > 0 and not np.all(image[y + 3, left] == 0):
        left -= 1
    while left > 0 and np.all(image[y + 3, left - 1] == 0):
        left -= 1  # the button's left edge: the outer one of the edge and the focus frame's dot
    inside = (slice(y, y + 8), slice(left + 1, x - 1))
    d.move_until((x + 12, y + 4),
                 lambda img: None if np.any(np.all(img[inside] == 0, axis=2)) else "no focus frame",
                 "the keyboard focus on the box's button")
    d.key("Return")
    # Parked once the box has gone, and seen parked: moves while it closes can be lost, and the
    # library would then draw its pointer on the dialog where the button was.
    d.wait_for(lambda img: "the box is still open" if d.text.find(img, "OK") else None,
               what="the box closed")
    d.park()


def run_without_display(program, args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
    return subprocess.run([program] + args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)


class WithoutDisplay(E2ECase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="twirlix-nodisplay-")
        self.addCleanup(shutil.rmtree, self.files, True)

    # Arguments, the status, and what standard output and standard error must hold.
    ANSWERS = [
        (["--version"], 0, r"twirlix \d+\.\d+\.\d+\n", r""),
        (["--help"], 0, r"Usage: twirlix \[--scale N\] \[FILE\.wav\]\n(.*\n)*.*--twist(.*\n)*", r""),
        (["--bogus", "song.wav"], 2, r"", r"twirlix: unknown option --bogus \(usage: twirlix .*\)\n"),
        (["--twist", "--from", "1", "--to", "2", "in.wav"], 2, r"",
         r"twirlix: --twist needs -o OUT\.wav \(usage: .*\)\n"),
    ]

    def test_answers_without_a_window(self):
        for args, status, out, err in self.ANSWERS:
            with self.subTest(" ".join(args)):
                r = run_without_display(self.PROGRAM, args, self.files)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stdout, "^" + out + "$")
                self.assertRegex(r.stderr, "^" + err + "$")

    def test_batch_writes_what_the_dialog_gives(self):
        # At 40,000 Hz every frame is a whole number of 25 microseconds: the range's seconds
        # are written exactly.
        values, rate = song_values(), 40000
        source = os.path.join(self.files, "in.wav")
        write_stereo(source, values, rate=rate)
        expect = Expect(expect_tool(self.RENDER_TOOL), self.files)
        options = Options(full_turn=False, right=False, linear=False, rotations=3)
        twisted, (first, end), clipped = expect.twist(values, 120, 610, options)
        seconds = ["%d.%06d" % divmod(f * 25, 1000000) for f in (first, end)]
        r = run_without_display(self.PROGRAM, [
            "--twist", "--from", seconds[0], "--to", seconds[1], "--rotations", "3",
            "--there-and-back", "--left", "--smooth", "in.wav", "-o", "out.wav"], self.files)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertRegex(r.stdout, r"^Twisted .* \(frames %d to %d\) .*: %d values? clipped\n$"
                         % (first, end, clipped))
        saved = scenario.read_wav(os.path.join(self.files, "out.wav"))
        self.assertEqual((saved.rate, saved.channels, saved.sample_width), (rate, 2, 2))
        np.testing.assert_array_equal(saved.values, twisted)

        with self.subTest("a missing input: one line, a status that is not 0, no output"):
            r = run_without_display(self.PROGRAM, ["--twist", "--from", "0", "--to", "1",
                                                   "gone.wav", "-o", "none.wav"], self.files)
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(r.stdout, "")
            self.assertRegex(r.stderr, r"^twirlix: gone\.wav: Cannot open this file: .*\n$")
            self.assertFalse(os.path.exists(os.path.join(self.files, "none.wav")))


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
