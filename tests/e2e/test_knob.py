# SPDX-License-Identifier: GPL-3.0-or-later
"""The MIDI knob, end to end with real sound: a controller of the test's own (e2e_knob, a
sequencer client) is connected to Twirlix's port with aconnect, on the machine's sequencer or,
where it has none, on the stand-in of tests/sequencer. Its first move is learned, named on the
status line and remembered in the settings; a remembered one is named at the start (or, without
a sequencer, why there is no knob), and no other is learned. While a 3-second selection loops in preview, R
starts a performance: a turn of the knob sets the loop's angle (the delay from the turn to the
new angle in the recording is measured and printed), another controller is passed over, and a
move of the pointer takes over again. Then the knob sweeps from 127 to 0 over one pass, R keeps
the pass as the drawn course, Do the Twist applies it, and the saved file's angle, block by
block, falls steadily over about 360 degrees.

Run: /usr/bin/python3 test_knob.py PATH/twirlix PATH/e2e_render
(E2E_KNOB names e2e_knob, E2E_SEQ_SHIM the stand-in's device_shim library.)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sequencer"))

import dialog  # noqa: E402
import sequencer  # noqa: E402
from course_view import BLOCK, Lane, block_angles, wait_heard, wait_wrap  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, Options, fixture_sound, guard, locate, read_wav,  # noqa: E402
                      signed, twist_frames_of, write_stereo)

RATE = 44100
PERFORMING = "Performing: move the pointer up and down or turn the knob; R keeps the take, Esc drops it"
LEARNED = "knob: CC 74 on channel 1"
CHANNEL, CONTROLLER = 0, 74  # as the sequencer counts them: channel 1 to the user
CHANGE_HEARD_WITHIN = 0.2    # seconds from the knob's turn to the loop's new angle
SELECTION = (175, 525)       # view columns: 3 s of the 6 s sound
PARK_COLUMN = 40             # where the pointer stands over the strip, left of the selection


def knob_degrees(value, n=1):
    """The angle of a controller's value, as the program maps it: 0 to -180 n, 127 to +180 n."""
    return 180.0 * n * (2 * value - 127) / 127.0


class Knob:
    """e2e_knob running under `env`: the sequencer client that sends the controllers."""

    def __init__(self, env):
        self.proc = subprocess.Popen([os.environ["E2E_KNOB"]], env=dict(os.environ, **env), text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            guard(False, "e2e_knob started: %s" % self.proc.stderr.read())

    def ask(self, line, answer):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        got = self.proc.stdout.readline().strip()
        guard(got == answer, "e2e_knob answered %r to %r" % (got, line))

    def turn(self, value, channel=CHANNEL, controller=CONTROLLER):
        self.ask("cc %d %d %d" % (channel, controller, value), "sent")

    def sweep(self, first, last, seconds):
        self.ask("sweep %d %d %d %d %.4f" % (CHANNEL, CONTROLLER, first, last, seconds), "swept")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()


class KnobCase(E2ECase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="twirlix-knob-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        if shutil.which("aconnect") is None:
            self.fail("aconnect is missing: scripts/setup.sh --test installs alsa-utils")
        where = "the machine's sequencer" if sequencer.kernel_sequencer() else "the stand-in sequencer"
        print("knob: on %s" % where, file=sys.stderr)

    def connect(self, env, knob):
        run = subprocess.run(["aconnect", knob.address, "Twirlix:0"], env=dict(os.environ, **env),
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 0, "aconnect %s Twirlix:0: %s" % (knob.address, run.stderr))

    def test_knob_learned_and_performed(self):
        shim = os.environ["E2E_SEQ_SHIM"]
        with sequencer.running(self.folder, shim) as env, \
                Session(self.PROGRAM, self.RENDER_TOOL, sound=True, extra_env=env) as s, Driver(self, s) as d:
            d.open()
            knob = Knob(env)
            self.addCleanup(knob.close)
            self.connect(env, knob)
            with self.subTest("the first controller moved is learned, named and remembered"):
                knob.turn(64)
                d.say(LEARNED)
                d.wait_status(LEARNED)
                settings = os.path.join(s.program_env()["XDG_CONFIG_HOME"], "twirlix", "settings")
                with open(settings) as f:
                    self.assertIn("knob=CC 74 on channel 1\n", f.read())
            self.perform(s, d, knob)
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_a_remembered_knob_at_the_start(self):
        conf = os.path.join(self.folder, "conf")
        os.makedirs(os.path.join(conf, "twirlix"))
        settings = os.path.join(conf, "twirlix", "settings")
        with open(settings, "w") as f:
            f.write("view=classic\nknob=CC 7 on channel 3\n")
        with self.subTest("without a sequencer the status line says why there is no knob"):
            with Session(self.PROGRAM, self.RENDER_TOOL, extra_env={"XDG_CONFIG_HOME": conf}) as s, \
                    Driver(self, s) as d:
                d.open()
                if sequencer.kernel_sequencer():
                    d.wait_status("knob: CC 7 on channel 3")
                else:
                    d.wait_status("no knob: cannot open the ALSA sequencer: No such file or directory")
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)
        with self.subTest("with one it names the knob, learns no other, and keeps it in the settings"):
            shim = os.environ["E2E_SEQ_SHIM"]
            with sequencer.running(self.folder, shim) as env, \
                    Session(self.PROGRAM, self.RENDER_TOOL, extra_env=dict(env, XDG_CONFIG_HOME=conf)) as s, \
                    Driver(self, s) as d:
                d.open()
                d.wait_status("knob: CC 7 on channel 3")
                knob = Knob(env)
                self.addCleanup(knob.close)
                self.connect(env, knob)
                knob.turn(90)  # CC 74 on channel 1: not the remembered one
                d.key("w")     # the view's choice is written beside the knob's
                d.wait_text("Peaks view", box=d.status_box())
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)
            with open(settings) as f:
                self.assertEqual(f.read(), "view=peaks\nknob=CC 7 on channel 3\n")

    def perform(self, s, d, knob):
        values = fixture_sound(6 * RATE, 29, low=3000, high=12000)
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

        since = s.sound.captured_bytes()
        d.key("p")
        d.state.play_label = "stop"
        d.wait_play_label("stop", "previewing")
        wait_heard(s, since, n + RATE, "the preview is not heard")
        to_row(50)
        d.key("r")
        d.wait_text(PERFORMING, box=d.status_box())
        wait_heard(s, since, 2 * n, "the loop stopped")

        with self.subTest("a turn is heard within the preview's delay; another controller is not"):
            marks = {}
            knob.turn(32)
            marks["turn"] = s.sound.captured_bytes() // 4
            wait_heard(s, since, marks["turn"] - since // 4 + RATE // 2, "the loop stopped")
            knob.turn(120, channel=1, controller=CONTROLLER)
            knob.turn(120, channel=CHANNEL, controller=7)
            marks["other"] = s.sound.captured_bytes() // 4
            wait_heard(s, since, marks["other"] - since // 4 + RATE // 2, "the loop stopped")
            to_row(25)
            marks["pointer"] = s.sound.captured_bytes() // 4
            wait_heard(s, since, marks["pointer"] - since // 4 + RATE // 2, "the loop stopped")
            recording = s.sound.read(since, s.sound.captured_bytes())
            linear, _, _, _, _ = d.expect.twist_edged(values, *SELECTION, Options(right=False), RATE)
            lag = locate(recording[:n], np.tile(linear[first:end], (3, 1)))
            index = (np.arange(len(recording)) - lag) % n
            angles = block_angles(signed(values[first:end])[index], recording.astype(np.int32))
            at = {k: (v - since // 4) // BLOCK for k, v in marks.items()}
            before, turned, pointer = lane.degrees_at(50), knob_degrees(32), lane.degrees_at(25)
            guard(np.all(np.abs(angles[at["turn"] - 20:at["turn"] - 2] - before) < 1.5),
                  "the loop turns by %g degrees before the turn: %s" % (before, angles[at["turn"] - 20:at["turn"]]))
            changed = np.nonzero(np.abs(angles[at["turn"]:] - turned) < 1.5)[0]
            self.assertTrue(len(changed) > 0, "the knob's turn is never heard")
            delay = changed[0] * BLOCK / RATE
            print("knob: the turn heard %.0f ms after it (%g to %.1f degrees)" % (1000 * delay, before, turned),
                  file=sys.stderr)
            self.assertLess(delay, CHANGE_HEARD_WITHIN)
            held = angles[at["turn"] + changed[0] + 1:at["pointer"] - 2]
            self.assertTrue(np.all(np.abs(held - turned) < 1.5),
                            "the knob's angle held, other controllers passed over: %s" % held[np.abs(held - turned) >= 1.5])
            back = np.nonzero(np.abs(angles[at["pointer"]:] - pointer) < 1.5)[0]
            self.assertTrue(len(back) > 0, "the pointer's move after the knob's turn is never heard")

        with self.subTest("a sweep of the knob from 127 to 0 over one pass, kept with R"):
            knob.turn(127)
            wait_wrap(d)
            knob.sweep(127, 0, 0.85 * n / RATE)
            time.sleep(0.1)
            d.key("r")
            d.state = d.state.choose("drawn")
            d.say("Kept the pass under way", open_end=True)
            d.wait_text("Kept the pass under way", box=d.status_box())
            d.wait_text(" points", box=d.status_box())

        with self.subTest("Do the Twist applies the take: the saved angle falls over 360 degrees"):
            d.park()
            d.key("t")
            d.wait_text("Twisted", box=d.status_box())
            d.save("performed.wav")
            d.wait_file(d.path("performed.wav"))
            saved = read_wav(d.path("performed.wav")).values
            angles = np.degrees(np.unwrap(np.radians(block_angles(signed(values[first:end]),
                                                                  signed(saved[first:end])))))
            fall = angles[0] - angles[-1]
            rising = int(np.sum(np.diff(angles) > 0.5))
            print("knob: the saved twist falls %.1f degrees over %d blocks, %d of them rising"
                  % (fall, len(angles), rising), file=sys.stderr)
            self.assertGreater(fall, 330)
            self.assertLess(fall, 365)
            self.assertEqual(rising, 0, "the angle falls block by block")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
