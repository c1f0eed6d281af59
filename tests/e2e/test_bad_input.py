# SPDX-License-Identifier: GPL-3.0-or-later
"""Bad input, end to end: with a good sample loaded, each bad choice in the file selector gets
its message box and its line on the status bar, and the sample stays: the window shows the same
picture, fields and controls, nothing is printed, the sample still plays (the recording holds
it, at the file's level) and still saves (the file holds it, bit for bit).

The bad choices: WAV files cut short inside the header, a text file, an AIFF file of four
channels and one cut inside its header, all named .wav, an empty file, a folder (typed and sent
with Return, which only opens it in the selector; typed and sent with OK; picked from the list
and sent with OK) and a path of LONG_PATH characters, reached through the selector's list, to a
file that is not a sound. After each, no process that the program started is left.

Last, files that open though not plain WAV files: a whole 16-bit stereo AIFF file named .wav
opens as AIFF, and a file whose data is cut short (the header promises more frames than there
are) loads the frames that are there. Each gives its status line, its dump and its picture
under the same band, plays and saves.

Run: /usr/bin/python3 test_bad_input.py PATH/twirlix PATH/e2e_render
"""

import contextlib
import dataclasses
import os
import struct
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import PARK_BOX, Session, box_mask, program_and_tool_from_argv  # noqa: E402
from scenario import (LIST_ROW, LIST_TOP, LIST_X, SELECTOR_BOX, WINDOW_BOX,  # noqa: E402
                      Driver, E2ECase, dump_text, fixture_sound, format_time, guard, listen,
                      read_wav, signed)

RATE = 44100
TAKES = "Twirlix opens mono and stereo sound files."
CANNOT_READ = "Cannot read this file as sound:"
UNREADABLE = "not a readable sound file"  # the status line's words for CANNOT_READ
# A path longer than the selector's field takes typed, reached through its list: a bad file
# there must be found and refused for what it is, not reported missing.
LONG_PATH = 479

OK_BUTTON = (354, 438)  # the selector's OK button


def wav_bytes(values, rate=RATE):
    """A plain 16-bit stereo PCM WAV of program values, byte by byte: 44 bytes of header."""
    data = signed(values).astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt "
            + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def aiff_bytes(values, rate=RATE):
    """Program values (N x channels) as a 16-bit AIFF: big-endian, the rate as an 80-bit float.
    Its header is 54 bytes, the COMM chunk's 26 from byte 12."""
    values = np.asarray(values)
    data = signed(values).astype(">i2").tobytes()
    exponent, mantissa = 16383, float(rate)
    while mantissa >= 2.0:
        mantissa /= 2.0
        exponent += 1
    rate80 = struct.pack(">HQ", exponent, int(mantissa * (1 << 63)))
    comm = struct.pack(">hIh", values.shape[1], len(values), 16) + rate80
    ssnd = struct.pack(">II", 0, 0) + data
    body = (b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm
            + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd)
    return b"FORM" + struct.pack(">I", len(body)) + body


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


@dataclasses.dataclass
class Refusal:
    what: str           # the case, for messages
    name: str           # the file or folder's name on the status line
    lines: tuple        # the message box's lines ("" for a line not checked)
    brief: str          # the status line after "Refused NAME: "


@dataclasses.dataclass
class Opening:
    what: str           # the case, for messages
    name: str           # the file's name
    data: bytes         # what the file holds
    values: np.ndarray  # the program values it opens with
    loaded: str         # the status line after "Loaded NAME: "
    saved: str          # what the status line adds to "Saved NAME" when saved as a new .wav


class BadInput(E2ECase):
    def setUp(self):
        self.kept = 0
        self.session = None

    @contextlib.contextmanager
    def check(self, *args, **params):
        """A subtest whose failure also keeps the session's folder, with the pictures that
        the failure names."""
        with self.subTest(*args, **params):
            try:
                yield
            except BaseException:
                self.session.keep_dir = True
                raise

    # -- what must hold after every refusal

    def same_window(self, d, before, what):
        """The whole window as before, but the status line (and the pointer's corner)."""
        mask = ~box_mask(before.shape, [d.status_box(), PARK_BOX])
        d.wait_pixels(WINDOW_BOX, before, what, mask=mask)

    def still_plays(self, s, d, values, tag):
        """Space plays the sample from its start to its end; the recording holds all of it."""
        captured_before = s.sound.captured_bytes()
        d.key("space")
        d.wait_status("Playing from " + format_time(0, RATE))
        d.wait_play_label("stop", tag + ": the button reads stop")
        d.wait_status("Played to the end", timeout=len(values) / RATE + 5)
        d.wait_play_label("play", tag + ": the button reads play again")
        self.assert_played(s, listen(s.sound, captured_before, values), values, tag,
                           count=len(values))

    def still_saves(self, d, folder, values, tag, note=""):
        """Ctrl+S under a new name; the file holds the sample, bit for bit. `note`: what the
        status line adds to "Saved NAME" (the encoding, for a sound that came in another
        container)."""
        self.kept += 1
        name = "kept%d.wav" % self.kept
        path = os.path.join(folder, name)
        d.key("ctrl+s")
        d.choose_file("Save the sample", path)
        d.wait_status("Saved " + name + note)
        saved = read_wav(path)
        self.assertEqual((saved.rate, saved.channels, saved.sample_width, saved.format_tag),
                         (RATE, 2, 2, 1), tag + ": not a plain 16-bit stereo PCM WAV")
        self.assertTrue(np.array_equal(saved.values, values),
                        tag + ": the saved file is not the sample")

    def refused(self, s, d, folder, values, before, refusal, choose):
        """choose() picks the bad input in the open selector; then its message, its status,
        the window as before, nothing printed; the sample plays and saves. Each of these is
        checked even when one before it fails."""
        tag = refusal.what
        d.key("ctrl+o")
        d.selector("Load a sample")
        choose()
        with self.check(check="the message box"):
            d.message_box(rows=refusal.lines, key="Return", button="OK",
                          what=tag + ": the message box")
        with self.check(check="the status line"):
            d.wait_status("Refused %s: %s" % (refusal.name, refusal.brief))
        with self.check(check="the window as before"):
            self.same_window(d, before, tag + ": the window as before the attempt")
        with self.check(check="nothing printed"):
            self.assertEqual(d.out.read_new(), "", tag + ": something was printed")
        with self.check(check="no process left"):
            self.assertEqual(d.children(), [], tag + ": processes the program started")
        with self.check(check="the sample plays"):
            self.still_plays(s, d, values, tag)
        with self.check(check="the sample saves"):
            self.still_saves(d, folder, values, tag)

    # -- the selector's list

    def list_entry(self, d, entry, name, then_keys=("Return",)):
        """Clicks the list's entry number `entry` (0 is "../"), which must read `name` (as far
        as the list shows it); then `then_keys` (by default Return, which opens it)."""
        y = LIST_TOP + entry * LIST_ROW
        shown = name[:16]
        d.wait_text(shown, box=(LIST_X - 12, y - 1, SELECTOR_BOX[2], y + LIST_ROW),
                    what="%r in the selector's list" % shown)
        d.click((LIST_X, y + LIST_ROW // 2), then_keys=list(then_keys))

    def test_refusals_keep_the_sample(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d:
            self.session = s
            self.refusals(s, d)

    def refusals(self, s, d):
        d.open()
        expect = d.expect
        # Nothing loaded yet: the selector starts in the working folder (d.field).
        folder = os.path.join(os.path.realpath(s.dir), "b")
        os.makedirs(folder)

        good = fixture_sound(RATE // 2, seed=21)
        good_wav = wav_bytes(good)
        write_bytes(os.path.join(folder, "good.wav"), good_wav)
        d.key("ctrl+o")
        d.choose_file("Load a sample", os.path.join(folder, "good.wav"))
        d.wait_status("Loaded good.wav: %d Hz, %s" % (RATE, format_time(len(good), RATE)))
        d.out.wait_for(dump_text(good), "the dump of good.wav")
        # Select a range, so that the band and the fields are part of what must stay.
        d.drag([(dialog.view_x(150), dialog.BAND_FROM_MIDDLE),
                (dialog.view_x(420), dialog.BAND_FROM_MIDDLE)])
        d.wait_controls(dataclasses.replace(
            dialog.State(sample=(len(good), RATE)).select(150, 420),
            fields=("150          ", "420          ", format_time(0, RATE) + " " * 10,
                    format_time(len(good), RATE) + " " * 10)), "the fields of the range")
        picture = expect.picture(good)
        x, y, w, h = dialog.VIEW
        d.park()
        before = d.grab()
        expected_strip = s.renderer.draw([dialog.band_command(150, 420)],
                                         base=self.window_with_strip(picture))[y:y + h, x:x + w]
        self.assertTrue(np.array_equal(before[y:y + h, x:x + w], expected_strip),
                        "the strip does not show good.wav with the band over 150..420")

        files = {}

        def bad_file(name, data):
            files[name] = write_bytes(os.path.join(folder, name), data)

        bad_file("cut-in-riff.wav", good_wav[:10])
        bad_file("cut-in-fmt.wav", good_wav[:30])
        bad_file("cut-before-data.wav", good_wav[:36])
        bad_file("text.wav", b"Twelve bars of silence, then the drums come in.\n" * 40)
        bad_file("four.wav", aiff_bytes(np.hstack([good, good])))
        bad_file("cut-in-comm.wav", aiff_bytes(good)[:30])
        bad_file("empty.wav", b"")
        os.makedirs(os.path.join(folder, "folder.wav"))
        write_bytes(os.path.join(folder, "folder.wav", "inside.wav"), good_wav)
        pick = os.path.join(folder, "pick")
        os.makedirs(os.path.join(pick, "folder.wav"))

        def typed(path):
            return lambda: d.type_path(path)

        def typed_then_ok(path):
            def choose():
                d.type_path(path, enter=False)
                d.click(OK_BUTTON)
            return choose

        cases = [
            (Refusal("a file cut inside its RIFF header", "cut-in-riff.wav", (CANNOT_READ,),
                     UNREADABLE), typed(files["cut-in-riff.wav"])),
            (Refusal("a file cut inside its format chunk", "cut-in-fmt.wav", (CANNOT_READ,),
                     UNREADABLE), typed(files["cut-in-fmt.wav"])),
            (Refusal("a file cut before its data chunk", "cut-before-data.wav",
                     (CANNOT_READ,), UNREADABLE), typed(files["cut-before-data.wav"])),
            (Refusal("a text file", "text.wav", (CANNOT_READ,), UNREADABLE),
             typed(files["text.wav"])),
            (Refusal("an AIFF file of four channels", "four.wav",
                     ("This file is 16-bit with 4 channels.", TAKES), "4 channels"),
             typed(files["four.wav"])),
            (Refusal("an AIFF file cut inside its COMM chunk", "cut-in-comm.wav",
                     (CANNOT_READ,), UNREADABLE), typed(files["cut-in-comm.wav"])),
            (Refusal("an empty file", "empty.wav", ("This file is empty.", TAKES),
                     "empty file"), typed(files["empty.wav"])),
            (Refusal("a folder typed and sent with OK", "folder.wav",
                     ("This is a folder, not a file.", TAKES), "a folder"),
             typed_then_ok(os.path.join(folder, "folder.wav"))),
        ]
        for refusal, choose in cases:
            with self.check(refusal.what):
                self.refused(s, d, folder, good, before, refusal, choose)

        with self.check("a folder typed and sent with Return opens in the selector"):
            d.key("ctrl+o")
            d.selector("Load a sample")
            d.type_path(os.path.join(folder, "folder.wav"))
            # The list now holds the folder's own file, and the selector stays.
            d.wait_text("inside.wav", box=(LIST_X - 12, LIST_TOP + LIST_ROW - 1,
                                           SELECTOR_BOX[2], LIST_TOP + 2 * LIST_ROW),
                        what="the folder's file listed")
            time.sleep(0.5)
            d.selector("Load a sample")
            d.field = None
            d.key("Escape")
            self.same_window(d, before, "the window after the selector's cancel")
            d.wait_status("Saved kept%d.wav" % self.kept)
            self.assertEqual(d.out.read_new(), "", "something was printed")

        with self.check("a folder picked from the list and sent with OK"):
            # Its entry in the list puts the folder's path, with a closing slash, in the field.
            def picked():
                d.type_path(pick + "/")
                self.list_entry(d, 1, "folder.wav/", then_keys=())
                d.field = None
                d.click(OK_BUTTON)
            self.refused(s, d, folder, good, before,
                         Refusal("a folder picked from the list", "folder.wav",
                                 ("This is a folder, not a file.", TAKES), "a folder"), picked)

        with self.check("a path of %d characters, through the list" % LONG_PATH):
            dirs, leaf = self.long_path(folder, "long", LONG_PATH)
            write_bytes(os.path.join(*dirs, leaf), b"Not a sound, at the end of a long path.\n")
            guard(len(os.path.join(*dirs, leaf)) == LONG_PATH,
                  "the file's path has %d characters" % LONG_PATH)

            def through_the_list():
                d.type_path(dirs[0] + "/")
                for entry in dirs[1:]:
                    self.list_entry(d, 1, entry + "/")
                self.list_entry(d, 1, leaf)
                d.field = None
            self.refused(s, d, folder, good, before,
                         Refusal("a file at the end of %d characters" % LONG_PATH, leaf,
                                 (CANNOT_READ,), UNREADABLE), through_the_list)

        present = 10001
        cut_short = fixture_sound(RATE // 2, seed=22)
        openings = [
            # A whole AIFF file opens at its own 16 bits, and saved as .wav it becomes a
            # 16-bit WAV.
            Opening("an AIFF file named .wav opens", "aiff.wav", aiff_bytes(good), good,
                    "16-bit AIFF, %d Hz, %s" % (RATE, format_time(len(good), RATE)),
                    " (16-bit)"),
            Opening("a file whose data is cut short loads the frames that are there",
                    "cut-in-data.wav", wav_bytes(cut_short)[:44 + 4 * present + 2],
                    cut_short[:present],
                    "%d Hz, %s (cut short: read %d of the header's %d frames)"
                    % (RATE, format_time(present, RATE), present, RATE // 2), ""),
        ]
        for opening in openings:
            with self.check(opening.what):
                self.opens(s, d, folder, opening)

        d.press("quit")
        self.assertEqual(s.wait_exit(), 0)

    def opens(self, s, d, folder, opening):
        """Loads opening's file: its status line, its dump, its picture under the band of
        150..420; it plays, and saves as a WAV that holds its values."""
        path = write_bytes(os.path.join(folder, opening.name), opening.data)
        d.out.read_new()  # what follows is this load's, whatever a case before left unread
        d.key("ctrl+o")
        d.choose_file("Load a sample", path)
        d.wait_status("Loaded %s: %s" % (opening.name, opening.loaded))
        d.out.wait_for(dump_text(opening.values), "the dump of " + opening.name)
        x, y, w, h = dialog.VIEW
        strip = s.renderer.draw([dialog.band_command(150, 420)], base=self.window_with_strip(
            d.expect.picture(opening.values)))[y:y + h, x:x + w]
        d.wait_pixels((x, y, x + w - 1, y + h - 1), strip, "the picture of " + opening.name)
        self.still_plays(s, d, opening.values, opening.what)
        self.still_saves(d, folder, opening.values, opening.what, note=opening.saved)

    @staticmethod
    def window_with_strip(picture):
        image = np.full((550, 800, 3), 255, dtype=np.uint8)
        x, y, w, h = dialog.VIEW
        image[y:y + h, x:x + w] = picture
        return image

    @staticmethod
    def long_path(folder, stem, total):
        """Folders under folder/stem, each the only one in its parent, and a file name, such
        that the file's path has `total` characters: (the folders' paths, the file's name).
        The first folder's path is short enough to type; each folder's name starts with its
        own letter, so that the list shows which one it is."""
        first = os.path.join(folder, stem)
        dirs = [first]
        length = len(first)
        letter = ord("a")
        while total - length - 1 > 60:
            name = chr(letter) * min(120, total - length - 1 - 60)
            dirs.append(name)
            length += 1 + len(name)
            letter += 1
        leaf_length = total - length - 1
        leaf = ("z" * leaf_length)[:leaf_length - 4] + ".wav"
        os.makedirs(os.path.join(*dirs))
        return dirs, leaf


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
