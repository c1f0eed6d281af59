# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound device, end to end with the sound recorded: --device help lists the devices of the
test's ALSA configuration; the device box (the button beside play, or D) lists them with the one
in use selected, Esc keeps it, a choice is remembered in the settings file and a second start
plays on it (while the default device would play nothing); --device NAME in place of the
remembered one, for a device that cannot be opened, says why on the status line and nothing
reaches the recording.

Run: /usr/bin/python3 test_devices.py PATH/twirlix PATH/e2e_render
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, SoundCapture, program_and_tool_from_argv  # noqa: E402
from scenario import (MESSAGE_BOX, Driver, E2ECase, fixture_sound, listen,  # noqa: E402
                      write_stereo)

RATE = 44100
BOX_TITLE = "Play on the sound device:"
# The lines of the box for the test's ALSA configuration: each name, then what ALSA says of it
# in a column two blanks past the longest name.
DEFAULT_LINE = "default  ALSA's default output"
PULSE_LINE = "pulse    PulseAudio Sound Server"
LATENCY = 1.5  # seconds for a sound to reach the recording


def write_alsa_config(folder, default="type pulse"):
    path = os.path.join(folder, "asound.conf")
    with open(path, "w") as f:
        f.write(SoundCapture.alsa_config(default))
    return path


class Devices(E2ECase):
    def settings_text(self, config):
        path = os.path.join(config, "twirlix", "settings")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def open_box(self, d, how):
        if how == "button":
            d.press("device")
        else:
            d.key("d")
        d.wait_text(BOX_TITLE, box=MESSAGE_BOX, what="the device box")

    def wait_selected(self, d, selected, others):
        """The box shows the line `selected` highlighted (its text white on the bar, clear of
        the focus frame) and each of `others` black on white."""
        def check(image):
            if not d.text.find(image, selected, MESSAGE_BOX, inverted=True):
                return "%r is not highlighted" % selected
            for line in others:
                if not d.text.find(image, line, MESSAGE_BOX):
                    return "%r is not listed" % line
            return None
        d.wait_for(check, what="the box with %r selected" % selected)

    def test_device_help_lists_the_configurations_devices(self):
        with tempfile.TemporaryDirectory(prefix="twirlix-devices-") as folder:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
            env["ALSA_CONFIG_PATH"] = write_alsa_config(folder)
            for args in (["--device", "help"], ["--device=help", "song.wav"]):
                with self.subTest(" ".join(args)):
                    r = subprocess.run([self.PROGRAM] + args, env=env, cwd=folder,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = r.stdout.splitlines()
                    self.assertEqual(lines[0], DEFAULT_LINE, r.stdout)
                    self.assertIn(PULSE_LINE, lines, r.stdout)
                    names = [line.split()[0] for line in lines]
                    self.assertEqual(len(names), len(set(names)), "each device once: %s" % names)

    def test_the_box_chooses_and_the_next_start_plays_on_it(self):
        values = fixture_sound(RATE // 2, 51)
        with tempfile.TemporaryDirectory(prefix="twirlix-devices-") as config:
            env = {"XDG_CONFIG_HOME": config}
            with Session(self.PROGRAM, self.RENDER_TOOL, sound=True, extra_env=env) as s, \
                    Driver(self, s) as d:
                d.open()
                with self.subTest("Esc keeps the device"):
                    self.open_box(d, "key")
                    self.wait_selected(d, DEFAULT_LINE, [PULSE_LINE])
                    d.key("Down")
                    self.wait_selected(d, PULSE_LINE, [DEFAULT_LINE])
                    d.key("Escape")
                    d.say("Sound device kept: default")
                    d.see("the dialog after Esc in the box")
                    self.assertIsNone(self.settings_text(config), "nothing written")

                with self.subTest("the button, Down and Return choose pulse and remember it"):
                    self.open_box(d, "button")
                    self.wait_selected(d, DEFAULT_LINE, [PULSE_LINE])
                    d.key("Down")
                    self.wait_selected(d, PULSE_LINE, [DEFAULT_LINE])
                    d.key("Return")
                    d.say("Sound device: pulse")
                    d.see("the dialog after the choice")
                    self.assertEqual(self.settings_text(config), "view=classic\ndevice=pulse\n")
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)

            # The next start: "default" now leads to a card that is not there, so only the
            # remembered "pulse" reaches the recording.
            with tempfile.TemporaryDirectory(prefix="twirlix-alsa-") as folder:
                env["ALSA_CONFIG_PATH"] = write_alsa_config(folder, "type hw card 9")
                with Session(self.PROGRAM, self.RENDER_TOOL, sound=True, extra_env=env) as s, \
                        Driver(self, s) as d:
                    d.open()
                    write_stereo(d.path("short.wav"), values, RATE)
                    d.load("short.wav", values, RATE)
                    d.see("the loaded sample")
                    since = s.sound.captured_bytes()
                    d.press("play")
                    recording = listen(s.sound, since, values, timeout=5 + LATENCY)
                    self.assert_played(s, recording, values, "the play on the remembered pulse",
                                       count=len(values))
                    d.state.play_label = "play"
                    d.say("Played to the end")
                    d.see("played to the end")
                    with self.subTest("the box opens on the remembered device"):
                        self.open_box(d, "button")
                        self.wait_selected(d, PULSE_LINE, [DEFAULT_LINE])
                        d.key("Escape")
                        d.say("Sound device kept: pulse")
                        d.see("the dialog after Esc")
                    d.press("quit")
                    self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(self.settings_text(config), "view=classic\ndevice=pulse\n")

    def test_a_device_that_cannot_be_opened_plays_nothing(self):
        values = fixture_sound(RATE // 2, 52)
        with tempfile.TemporaryDirectory(prefix="twirlix-devices-") as config:
            os.makedirs(os.path.join(config, "twirlix"))
            with open(os.path.join(config, "twirlix", "settings"), "w") as f:
                f.write("view=classic\ndevice=pulse\n")
            env = {"XDG_CONFIG_HOME": config}
            for device in ("hw:9,0", "nothing-of-that-name"):
                with self.subTest(device), \
                        Session(self.PROGRAM, self.RENDER_TOOL, sound=True, extra_env=env,
                                args=["--device", device]) as s, Driver(self, s) as d:
                    d.open()
                    write_stereo(d.path("short.wav"), values, RATE)
                    d.load("short.wav", values, RATE)
                    d.see("the loaded sample")
                    since = s.sound.captured_bytes()
                    for how in ("button", "space"):
                        if how == "button":
                            d.press("play")
                        else:
                            d.key("space")
                        # ALSA's reason for a name it does not know and for a card that is not
                        # there alike.
                        d.say("No sound output: cannot play on %s: No such file or directory"
                              % device)
                        d.see("play by the %s says why, the label stays play" % how)
                    time.sleep(LATENCY)
                    recording = s.sound.read(since, s.sound.captured_bytes())
                    scenario.guard(len(recording) > 0, "the sound server records nothing")
                    self.assertFalse(np.any(recording != 0), "no sound reaches the recording")
                    d.press("quit")
                    self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(self.settings_text(config), "view=classic\ndevice=pulse\n",
                             "--device is for the run: the remembered device stays")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
