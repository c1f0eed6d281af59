# SPDX-License-Identifier: GPL-3.0-or-later
"""A long session in one process: 200 rounds of load, options, selection, twist, undo, play,
stop and save, then quit. Every command must still show its effect in the last round as in the
first, the resident memory must stay flat, the sound must still come out, and every saved file
must hold exactly what it should.

Each round:
  load one of three files (Ctrl+O; now and then the button), its dump on standard output, no
    process of the program's own left behind;
  change one radio choice and the number of rotations, so that every combination comes round;
  drag a range (both ways, now and then past an edge of the strip), the fields show it;
  Do the Twist: the status gives the range and the clipped count that the project's
    straightforward code finds for the same choices;
  every fifth round, save the twisted sample: the file holds that code's result, bit for bit;
  undo (Ctrl+Z; now and then the button);
  play (Space): the button turns to "stop"; stop (Space) - or, every tenth round, let it play
    to the end and find the whole sample in the recording, at the file's level, within a bit;
  save (Ctrl+S) under a new name, or every tenth round over the same file after saying yes:
    the file is the loaded one, bit for bit.
Resident memory (VmRSS) after the last round must be within 10 % of what it was after round 10
(in a build without AddressSanitizer, whose quarantine of freed blocks makes it grow).
Each saved file is compared as soon as it is written, then removed (all but the one that is
overwritten), so that the selector lists the same few files all along.

Run: /usr/bin/python3 test_soak.py PATH/twirlix PATH/e2e_render
"""

import concurrent.futures
import dataclasses
import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, dump_text, field_time,  # noqa: E402
                      fixture_sound, format_time, guard, listen, read_wav, twisted_status,
                      with_address_sanitizer, write_stereo)

ROUNDS = 200
MEMORY_FROM_ROUND = 10
MEMORY_GROWTH = 0.10
RATE = 44100
SECONDS = 1.0  # each input's length: play and stop fit well inside it

# Three inputs, one loud enough for twists to clip.
INPUTS = [("in1.wav", 1, 1500, 20000), ("in2.wav", 2, 1500, 31000), ("in3.wav", 3, 500, 12000)]


def gray(n):
    return n ^ (n >> 1)


@dataclasses.dataclass
class Round:
    number: int          # 1 .. ROUNDS
    input: int           # index into INPUTS
    options: Options
    drag: tuple          # window x where the drag starts and where it ends
    range: tuple         # the view columns it selects
    by_buttons: bool     # load and undo by their buttons instead of their keys
    save_twisted: bool
    listen: bool         # play to the end and check the recording
    overwrite: bool      # save over the same file, with the confirmation


def plan(rounds):
    """The rounds: the radio choices run through a Gray code (one click a round), the number of
    rotations moves every round, and the two together come round in all 64 combinations
    every 64 rounds. No range repeats the one before, so the fields change every round."""
    x0 = dialog.VIEW[0]
    out = []
    for r in range(1, rounds + 1):
        code = gray(r % 8)
        options = Options(full_turn=not code & 1, right=not code & 2, linear=not code & 4,
                          rotations=(r % 8 + r // 8) % 8 + 1)
        a = 5 + (r * 97) % 560
        b = a + 12 + (r * 61) % (690 - a - 12)
        # A drag that starts this near an end of the band left by the round before would move
        # that end: such a round starts a little further off.
        band = dialog.State(start=out[-1].range[0], stop=out[-1].range[1]) if out else dialog.State()
        while band.gripped_end(b if r % 9 == 8 or (r % 2 == 0 and r % 9 != 4) else a):
            a, b = a + 2 * dialog.GRIP_COLUMNS + 1, b + 2 * dialog.GRIP_COLUMNS + 1
        if r % 9 == 4:    # from inside the strip out past its right edge: up to the end
            selected, drag = (a, 700), (x0 + a, 760)
        elif r % 9 == 8:  # from inside out past the left edge: from the start
            selected, drag = (0, b), (x0 + b, 3)
        elif r % 2:
            selected, drag = (a, b), (x0 + a, x0 + b)
        else:             # right to left
            selected, drag = (a, b), (x0 + b, x0 + a)
        out.append(Round(r, r % 3, options, drag, selected, by_buttons=r % 20 == 11,
                         save_twisted=r % 5 == 2, listen=r % 10 == 3, overwrite=r % 10 == 7))
    for before, after in zip(out, out[1:]):
        guard(before.range != after.range, "no two rounds in a row with the same range")
    return out


def drag_points(from_x, to_x, y, step=240):
    count = max(1, -(-abs(to_x - from_x) // step))
    return [(from_x + (to_x - from_x) * i // count, y) for i in range(count + 1)]


class Soak(E2ECase):
    def setUp(self):
        self.timings = {}

    def timed(self, what, since):
        self.timings[what] = self.timings.get(what, 0.0) + time.monotonic() - since

    def check_file(self, path, values, what):
        saved = read_wav(path)
        self.assertEqual((saved.rate, saved.channels, saved.sample_width, saved.format_tag),
                         (RATE, 2, 2, 1), what + ": not a plain 16-bit stereo PCM WAV")
        self.assertEqual(saved.values.shape, values.shape, what)
        if not np.array_equal(saved.values, values):
            wrong = np.nonzero(np.any(saved.values != values, axis=1))[0]
            self.fail("%s: %d frames differ, the first at frame %d: %s instead of %s"
                      % (what, len(wrong), wrong[0], saved.values[wrong[0]].tolist(),
                         values[wrong[0]].tolist()))

    def test_rounds(self):
        rounds = plan(ROUNDS)
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True) as s, Driver(self, s) as d, \
                concurrent.futures.ThreadPoolExecutor(1) as worker:
            self.run_rounds(s, d, rounds, worker)

    def run_rounds(self, s, d, rounds, worker):
        began = time.monotonic()
        d.open()
        expect = d.expect
        folder = os.path.join(s.dir, "w")
        os.makedirs(folder)
        inputs = []
        for name, seed, low, high in INPUTS:
            values = fixture_sound(int(SECONDS * RATE), seed, low, high)
            write_stereo(os.path.join(folder, name), values, RATE)
            inputs.append((name, values))
        frames = len(inputs[0][1])
        length_text = format_time(frames, RATE)

        d.rotation_spot(0)  # where a click sets each number of rotations, found once
        d.state.fields = (d.state.fields[0], d.state.fields[1], field_time(0, RATE),
                          field_time(frames, RATE))
        d.state.sample = (frames, RATE)  # every input is as long: the selection's times
        # Guards: the status line and the controls are pieced together from drawings of the
        # font and of each control's looks; first, once, against drawings of the whole.
        d.font.check("Twisted 0:00.123 to 0:00.987: 1234 values clipped")
        d.panel.check(dataclasses.replace(
            d.state.choose("0-180-0").choose("smooth").select(123, 456), play_label="stop",
            sliders=dict(d.state.sliders, rotations=5)))

        rss = {}
        listened = 0
        dropped = 0
        clipped_rounds = 0
        saved_files = 0
        setup = time.monotonic() - began
        rounds_began = time.monotonic()
        for rd in rounds:
            tag = "round %d" % rd.number
            name, values = inputs[rd.input]

            # The twist that the straightforward code makes of this round's choices, worked
            # out while the program loads.
            twist_job = worker.submit(expect.twist, values, rd.range[0], rd.range[1],
                                      rd.options)

            # Load, by key or button; the status and the dump tell it was read.
            t = time.monotonic()
            d.open_command("load", "button" if rd.by_buttons else "ctrl+o")
            d.choose_file("Load a sample", os.path.join(folder, name))
            d.wait_status("Loaded %s: %d Hz, %s" % (name, RATE, length_text))
            d.out.wait_for(dump_text(values), tag + ": the dump of " + name)
            self.assertEqual(d.children(), [], tag + ": processes the program started to load")
            self.timed("load", t)

            # Options: one radio click, one click on the rotations slider.
            t = time.monotonic()
            d.choose_options(rd.options, check=False)
            self.timed("options", t)

            # The range; the dialog opens again with the fields, choices and slider as set.
            t = time.monotonic()
            d.drag(drag_points(rd.drag[0], rd.drag[1], dialog.BAND_FROM_MIDDLE))
            d.state = d.state.select(*rd.range)
            d.wait_controls(d.state, tag + ": the dialog after the selection of %d..%d with %s"
                            % (rd.range + (rd.options,)))
            self.timed("select", t)

            # The twist, as the straightforward code does it.
            t = time.monotonic()
            twisted, (first, end), clipped = twist_job.result()
            d.press("Do the Twist")
            d.wait_status(twisted_status(first, end, clipped, RATE))
            clipped_rounds += clipped > 0
            self.timed("twist", t)

            if rd.save_twisted:
                t = time.monotonic()
                twisted_name = "t%03d.wav" % rd.number
                d.key("ctrl+s")
                d.choose_file("Save the sample", os.path.join(folder, twisted_name))
                d.wait_status("Saved " + twisted_name)
                self.check_file(os.path.join(folder, twisted_name), twisted,
                                tag + ": the twisted sample saved")
                os.remove(os.path.join(folder, twisted_name))
                saved_files += 1
                self.timed("save", t)

            t = time.monotonic()
            d.open_command("undo", "button" if rd.by_buttons else "ctrl+z")
            d.wait_status("Undid the twist of %s to %s" % (format_time(first, RATE),
                                                          format_time(end, RATE)))
            self.timed("undo", t)

            # Play and stop, or play to the end and listen.
            t = time.monotonic()
            captured_before = s.sound.captured_bytes()
            d.key("space")
            d.wait_status("Playing from " + format_time(0, RATE))
            d.wait_play_label("stop", tag + ": the button reads stop")
            if rd.listen:
                d.wait_status("Played to the end", timeout=SECONDS + 5)
                d.wait_play_label("play", tag + ": the button reads play again")
                dropped += self.check_heard(s, captured_before, values, tag).dropped
                listened += 1
            else:
                d.key("space")
                d.wait_status("Stopped")
                d.wait_play_label("play", tag + ": the button reads play again")
            self.timed("play", t)

            # Save what undo brought back: the loaded data, bit for bit.
            t = time.monotonic()
            saved_name = "same.wav" if rd.overwrite else "r%03d.wav" % rd.number
            saved_path = os.path.join(folder, saved_name)
            existed = os.path.exists(saved_path)
            d.key("ctrl+s")
            d.choose_file("Save the sample", saved_path)
            if existed:
                d.message_box(rows=[saved_name, "exists already. Overwrite it?"], key="y",
                              button="Yes",
                              what=tag + ": the question before overwriting " + saved_name)
            d.wait_status("Saved " + saved_name)
            self.check_file(saved_path, values, tag + ": the sample saved after the undo")
            if not rd.overwrite:
                os.remove(saved_path)
            saved_files += 1
            self.timed("save", t)

            if rd.number in (MEMORY_FROM_ROUND, len(rounds)):
                rss[rd.number] = d.rss_kib()
                print("round %d: VmRSS %d KiB, %.1f s into the rounds"
                      % (rd.number, rss[rd.number], time.monotonic() - rounds_began),
                      file=sys.stderr, flush=True)

        rounds_took = time.monotonic() - rounds_began
        d.press("quit")
        self.assertEqual(s.wait_exit(), 0, "the exit status after %d rounds" % len(rounds))
        self.assertEqual(d.out.read_new(), "", "nothing printed after the last load")

        first, last = rss[MEMORY_FROM_ROUND], rss[len(rounds)]
        print("soak: %d rounds in %.1f s (%.2f s a round; %.1f s before the first), "
              "VmRSS %d KiB after round %d, %d KiB after round %d (%+.1f %%); %d rounds "
              "listened to (%d frames lost to dropouts), %d twists with clipped values, %d "
              "files saved and compared"
              % (len(rounds), rounds_took, rounds_took / len(rounds), setup, first,
                 MEMORY_FROM_ROUND, last, len(rounds), 100.0 * (last - first) / first, listened,
                 dropped, clipped_rounds, saved_files), file=sys.stderr)
        print("soak: time by step: " + ", ".join("%s %.1f s" % kv for kv in self.timings.items()),
              file=sys.stderr)
        guard(clipped_rounds > 0, "a round makes the twist clip (else pick louder input)")
        if with_address_sanitizer(self.PROGRAM):
            # The sanitizer keeps freed blocks in quarantine (up to 256 MB) to catch late uses,
            # so resident memory grows with every load and says nothing of leaks; the leak
            # check at the exit does that job in this build.
            print("soak: built with AddressSanitizer: resident memory not held to %d %%"
                  % (100 * MEMORY_GROWTH), file=sys.stderr)
        else:
            self.assertLessEqual(abs(last - first), MEMORY_GROWTH * first,
                                 "resident memory went from %d KiB after round %d to %d KiB "
                                 "after round %d" % (first, MEMORY_FROM_ROUND, last, len(rounds)))

    def check_heard(self, s, captured_before, values, tag):
        """The recording since the press holds the whole sample, at the file's level."""
        return self.assert_played(s, listen(s.sound, captured_before, values), values, tag,
                                  count=len(values))

if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
