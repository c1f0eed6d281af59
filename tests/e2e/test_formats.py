# SPDX-License-Identifier: GPL-3.0-or-later
"""Files kept at their own precision and format, end to end: a 24-bit WAV, FLAC files of 16 and
24 bits, a 32-bit AIFF, a float WAV with values beyond full scale, an MP3, an Ogg Vorbis and
an Opus file open with no question, their kind on the status line; the console dump shows the
dithered 16-bit copy (within 1 of the 16-bit value nearest each value), the strip the
undithered picture of each value's top 16 bits; a dragged selection twisted at the file's own
precision shows on the strip, is heard at that precision (recorded as floats), as a float
WAV's selection is heard as its floats, and a save onto the file's own
name writes the same container and encoding bit for bit, and under a new name as its extension
says. A lossy file's save proposes the name with ".flac" and writes 24-bit FLAC dithered from
its float values, and says so. The file selector lists every kind of sound file the program
opens, and no other file.

Run: /usr/bin/python3 test_formats.py PATH/twirlix PATH/e2e_render
"""

import collections
import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from dialog import dialog_mask  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (HALF_24_BIT_STEP, LIST_ROW, LIST_TOP, LIST_X, SELECTOR_BOX,  # noqa: E402
                      SILENT_LSB, Driver, E2ECase, Options, format_time, guard, listen,
                      nearest_16, sent_level, signed, unsigned)

DEEP_RATE = 48000  # the 24-bit file's rate, which the sound is recorded at (no resampling)
DUMP_LINES = 100   # the console dump: the first 100 frames
LOSSY_FORMATS = ("mp3", "ogg", "opus")  # decoded to floats, which a save does not encode again
# The extensions the file selector lists, and some it leaves out.
LISTED = ("wav", "wave", "bwf", "rf64", "w64", "aif", "aiff", "aifc", "caf", "flac", "ogg", "oga",
          "opus", "mp3")
NOT_LISTED = ("txt", "m4a", "wv", "raw")


def noise_24(frames, seed):
    """24-bit values of every size from about 1/20 of full scale to near full scale, each
    with its low 8 bits at random, neither channel ever near silence (so that every frame
    played shows in the recording); the first frames hold the extremes. Turned, the loud
    frames pass full scale: the twist clips them."""
    rng = np.random.default_rng(seed)
    size = rng.integers(1500 << 8, 32700 << 8, size=(frames, 2))
    values = size * rng.choice([-1, 1], size=(frames, 2))
    values[:4] = [((1 << 23) - 1, -(1 << 23)), (-(1 << 23), (1 << 23) - 1),
                  ((1 << 23) - 1, (1 << 23) - 1), (-(1 << 23), -(1 << 23))]
    return values.astype(np.int32)


def waves(frames, seed, bits, level):
    """Two slow waves with some noise, integers of `bits` bits at `level` of full scale."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / frames
    left = np.sin(2 * np.pi * 3 * t) * (0.6 + 0.4 * np.cos(2 * np.pi * 11 * t))
    right = np.sign(np.sin(2 * np.pi * 5 * t)) * 0.7
    x = level * (np.stack([left, right], axis=1) + rng.normal(0, 0.1, size=(frames, 2)))
    full = float(1 << (bits - 1))
    return np.clip(np.round(x * full), -full, full - 1).astype(np.int64)


def loud_32(frames, seed):
    """32-bit values anywhere in their range, a seventh of the frames at the extremes."""
    rng = np.random.default_rng(seed)
    values = rng.integers(-(1 << 31), 1 << 31, size=(frames, 2), dtype=np.int64)
    values[::7] = [(1 << 31) - 1, -(1 << 31)]
    values[3::7] = [-(1 << 31), -(1 << 31)]
    return values.astype(np.int32)


def overs(frames, seed):
    """Floats within +-1.5: a third beyond full scale, and the extremes of float precision
    near 1 at the start."""
    rng = np.random.default_rng(seed)
    values = rng.uniform(-1.5, 1.5, size=(frames, 2)).astype(np.float32)
    values[:3] = [(1.5, -1.5), (np.nextafter(np.float32(1), np.float32(2)), -1.0),
                  (1.0, np.float32(-1e-9))]
    return values


def song(frames, rate, seed):
    """A tune at half scale, as floats, for a lossy encoder."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    left = 0.3 * np.sin(2 * np.pi * 440 * t) + 0.15 * np.sin(2 * np.pi * 1250 * t)
    right = 0.3 * np.sin(2 * np.pi * 330 * t + 1) + 0.1 * np.sin(2 * np.pi * 2000 * t)
    return (np.stack([left, right], axis=1) + rng.normal(0, 0.02, (frames, 2))).astype(np.float32)


# A file a case opens and saves.
Case = collections.namedtuple("Case", "name file format rate make kind form drag options clips "
                                      "saves")
# name; the file and its format (expect.cpp's FORMATS) at `rate`; make(): the values written
# to it (signed integers of the format's bits, or floats); the kind the status line names;
# the form the values are held in (scenario.FORMS; None: 16 bits); the columns dragged; the
# twist's options; whether it must clip; the saves made one after the other (Save).
Save = collections.namedtuple("Save", "how name format note")
# how: "itself" onto the file's own name (the question whether to overwrite it answered Yes),
# "proposed" under the name the selector proposes, "typed" under a new name; the name, the
# format written and the note the status line gives after the name ("" for none). Where the
# note says the values were dithered to fewer bits, they lie within that dither of the twisted
# values; else they are the twisted values bit for bit.
CASES = [
    Case("a 16-bit FLAC", "tune16.flac", "flac-16", 44100, lambda: waves(60000, 1, 16, 0.6),
         "16-bit FLAC", None, (90, 480), Options(True, False, False, 3), False,
         [Save("itself", "tune16.flac", "flac-16", ""),
          Save("typed", "tune16.aiff", "aiff-16", "16-bit")]),
    Case("a 24-bit FLAC near full scale", "tune24.flac", "flac-24", 96000,
         lambda: noise_24(150001, 2), "24-bit FLAC", "int24", (40, 650),
         Options(False, True, True, 5), True,
         [Save("itself", "tune24.flac", "flac-24", ""),
          Save("typed", "tune24.wav", "wav-24", "24-bit")]),
    Case("a 32-bit AIFF at the extremes", "loud32.aiff", "aiff-32", 44100,
         lambda: loud_32(40001, 3), "32-bit AIFF", "int32", (300, 760),
         Options(True, True, False, 2), True,
         [Save("itself", "loud32.aiff", "aiff-32", ""),
          Save("typed", "loud32.flac", "flac-24", "24-bit, dithered from 32-bit")]),
    Case("a float WAV beyond full scale", "overs.wav", "wav-float", 44100,
         lambda: overs(50000, 4), "32-bit float WAV", "float", (0, 700),
         Options(True, False, True, 7), False,
         [Save("itself", "overs.wav", "wav-float", ""),
          Save("typed", "overs.aiff", "aiff-float", "float")]),
    Case("an MP3, saved as 24-bit FLAC", "song.mp3", "mp3", 44100,
         lambda: song(3 * 44100, 44100, 5), "MP3", "float", (150, 560),
         Options(False, False, True, 2), False,
         [Save("proposed", "song.flac", "flac-24", "24-bit, dithered from float")]),
    Case("an Ogg Vorbis file, saved as 24-bit FLAC", "tune.ogg", "ogg", 44100,
         lambda: song(2 * 44100, 44100, 6), "Ogg Vorbis", "float", (0, 300),
         Options(True, True, True, 1), False,
         [Save("proposed", "tune.flac", "flac-24", "24-bit, dithered from float")]),
    Case("an Opus file, saved as 24-bit FLAC", "voice.opus", "opus", 48000,
         lambda: song(2 * 48000, 48000, 7), "Opus", "float", (350, 700),
         Options(False, True, False, 4), False,
         [Save("proposed", "voice.flac", "flac-24", "24-bit, dithered from float")]),
]


def bits_of(fmt):
    """The integer bits a format of expect.cpp's FORMATS holds its values in."""
    return int(fmt.rsplit("-", 1)[1])


class Formats(E2ECase):
    def dump(self, d, held, form):
        """The console dump of the load just made: within 1 of the 16-bit value nearest each
        value (its dither at most), and exactly the dithered 16-bit copy."""
        text = ""
        deadline = time.monotonic() + 10
        while text.count("\n") < min(DUMP_LINES, len(held)):
            self.assertLess(time.monotonic(), deadline, "the dump so far: %r" % text)
            time.sleep(0.05)
            text += d.out.read_new()
        time.sleep(0.2)
        text += d.out.read_new()
        lines = text.splitlines()
        self.assertEqual(len(lines), min(DUMP_LINES, len(held)), "the dump's lines: %r" % text[:300])
        shown = np.array([[int(v) for v in line.split("        ")] for line in lines])
        nearest = nearest_16(form, held[:len(lines)]).astype(np.int64)
        off = shown - nearest
        self.assertLessEqual(int(np.max(np.abs(off))), 1, "a dumped value lies %d from the "
                             "16-bit value nearest it" % np.max(np.abs(off)))
        np.testing.assert_array_equal(shown, d.values[:len(lines)], "the dump is the heard copy")
        whole = d.values.astype(np.int64) - nearest_16(form, held).astype(np.int64)
        guard(np.max(np.abs(whole)) <= 1, "the heard copy lies within 1 of the nearest values")
        return off

    def test_float_wav_heard_as_floats(self):
        """A float WAV's selection plays as the floats themselves: recorded as floats, each frame
        heard is the file's, value for value, not a 16-bit copy of it."""
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True, sound_precise=True) as s, \
                Driver(self, s) as d:
            d.open()
            rng = np.random.default_rng(41)
            frames = 2 * 44100
            values = (rng.uniform(0.05, 0.9, size=(frames, 2))
                      * rng.choice([-1.0, 1.0], size=(frames, 2))).astype(np.float32)
            d.expect.write_sound(d.path("floats.wav"), "wav-float", values, 44100)
            d.load("floats.wav", values, 44100, kind="32-bit float WAV", form="float",
                   check_dump=False)
            d.select(200, 500)
            first, end = d.state.selected_frames()
            span = "%s to %s" % (format_time(first, 44100), format_time(end, 44100))
            since = s.sound.captured_bytes()
            d.key("shift+space")
            d.state.play_label = "stop"
            d.say("Playing " + span)
            d.see("the label stop")
            d.state.play_label = "play"
            d.say("Played " + span)
            d.played((first, end))
            d.see("play again after the selection", timeout=15)
            sent = sent_level("float", values)
            recording = listen(s.sound, since, sent, first, end - first)
            got = self.assert_played(s, recording, sent, "the float selection",
                                     first=first, count=end - first)
            if got.slipped == 0:
                at = got.lag + np.arange(first, end)
                guard(at[-1] < len(recording), "the recording holds the whole selection")
                played = recording[at]
                loud = np.any(np.abs(played) > SILENT_LSB, axis=1)
                differ = np.any(np.abs(played - sent[first:end]) > HALF_24_BIT_STEP, axis=1)
                print("%d of %d frames recorded exactly as the floats, %d silent"
                      % (np.sum(loud & ~differ), end - first, np.sum(~loud)), file=sys.stderr)
                self.assertEqual(int(np.sum(loud & differ)), 0,
                                 "frames recorded otherwise than the floats")
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_24_bit_wav_heard_and_saved(self):
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True, sound_rate=DEEP_RATE,
                     sound_precise=True) as s, Driver(self, s) as d:
            d.open()
            deep = noise_24(3 * DEEP_RATE, 24)
            d.expect.write_sound(d.path("deep.wav"), "wav-24", deep, DEEP_RATE)
            guard(np.array_equal(d.expect.read_sound(d.path("deep.wav")).data, deep),
                  "the fixture holds its values")

            with self.subTest("opens with no question; its kind, dump and picture"):
                d.load("deep.wav", deep, DEEP_RATE, kind="24-bit WAV", form="int24",
                       check_dump=False)
                off = self.dump(d, deep, "int24")
                print("the dump against the nearest 16-bit values: %d below, %d equal, %d above"
                      % tuple(int(np.sum(off == k)) for k in (-1, 0, 1)), file=sys.stderr)
                d.see("the picture of deep.wav's top 16 bits")

            with self.subTest("twisted at 24 bits: the strip shows it"):
                d.choose_options(Options(True, True, True, 3))
                d.select(150, 450)
                twisted, (first, end), clipped = d.twist(deep, DEEP_RATE, form="int24")
                guard(clipped > 0, "the twist clips values")
                d.see("the picture of the 24-bit twist")

            with self.subTest("the selection plays at 24 bits"):
                span = "%s to %s" % (format_time(first, DEEP_RATE), format_time(end, DEEP_RATE))
                since = s.sound.captured_bytes()
                d.key("shift+space")
                d.state.play_label = "stop"
                d.say("Playing " + span)
                d.see("the label stop")
                d.state.play_label = "play"
                d.say("Played " + span)
                d.played((first, end))
                d.see("play again after the selection", timeout=15)
                # The sound reaches the recording a few tenths of a second after the program
                # is done with it.
                sent = sent_level("int24", twisted)
                recording = listen(s.sound, since, sent, first, end - first)
                got = self.assert_played(s, recording, sent, "the twisted selection at 48 kHz",
                                         first=first, count=end - first)
                # Played at the sink's own rate and the file's level, the sound arrives
                # unchanged: each frame heard is the 24-bit twist's, value for value at 24 bits
                # (a frame lost to a dropout on a busy machine is silence, and is passed over).
                if got.slipped == 0:
                    at = got.lag + np.arange(first, end)
                    guard(at[-1] < len(recording), "the recording holds the whole selection")
                    played = recording[at]
                    loud = np.any(np.abs(played) > SILENT_LSB, axis=1)
                    differ = np.any(np.abs(played - sent[first:end]) > HALF_24_BIT_STEP, axis=1)
                    print("%d of %d frames recorded exactly as the 24-bit values, %d silent"
                          % (np.sum(loud & ~differ), end - first, np.sum(~loud)), file=sys.stderr)
                    self.assertEqual(int(np.sum(loud & differ)), 0,
                                     "frames recorded otherwise than the 24-bit values")
                    # Not their 16-bit copy: most frames lie between 16-bit values.
                    guard(np.mean(np.any(sent[first:end] != np.round(sent[first:end]), axis=1)) > 0.9,
                          "the values hold more than 16 bits")
                # What was heard is the twisted values, not the values as loaded: frame by frame
                # where the twist changed them.
                before = sent_level("int24", deep)[first:end]
                guard(np.mean(np.any(sent[first:end] != before, axis=1)) > 0.9,
                      "the twist changes what is heard")

            with self.subTest("saved onto its own name: 24-bit WAV, the twisted values exactly"):
                d.save("deep.wav", overwrite="Yes")
                d.see("the status after saving")
                saved = d.expect.read_sound(d.path("deep.wav"))
                self.assertEqual((saved.format, saved.channels, saved.rate),
                                 ("wav-24", 2, DEEP_RATE))
                np.testing.assert_array_equal(saved.data, twisted)

            with self.subTest("the saved file opens again as it was saved"):
                d.load("deep.wav", twisted, DEEP_RATE, kind="24-bit WAV", form="int24",
                       check_dump=False)
                self.dump(d, twisted, "int24")
                d.see("the picture of the saved deep.wav")

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_selector_lists_sound_files(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            first = d.open()
            folder = os.path.join(os.path.realpath(s.dir), "all")
            os.makedirs(folder)
            # Numbered, so that the list's order (by name) is theirs.
            listed = ["%02d.%s" % (i + 1, ext) for i, ext in enumerate(LISTED)]
            others = ["%02d.%s" % (len(LISTED) + i + 1, ext) for i, ext in enumerate(NOT_LISTED)]
            for name in listed + others:
                open(os.path.join(folder, name), "wb").close()
            d.key("ctrl+o")
            d.selector("Load a sample")
            d.type_path(folder)  # a folder typed and sent with Return opens in the selector
            d.field = None
            for entry, name in enumerate(listed, start=1):  # entry 0 is "../"
                y = LIST_TOP + entry * LIST_ROW
                d.wait_text(name, box=(LIST_X - 12, y - 1, SELECTOR_BOX[2], y + LIST_ROW),
                            what="%s listed in the selector's entry %d" % (name, entry))
            shown = d.grab()
            for name in others:
                self.assertEqual(d.text.find(shown, name, SELECTOR_BOX), [], name + " is listed")
            d.key("Escape")
            d.see("the dialog after the selector's cancel")
            self.assertIsNone(d.mismatch(d.grab(), first, dialog_mask()))
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_formats_twisted_and_saved(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            for case in CASES:
                with self.subTest(case.name):
                    try:
                        self.run_case(d, case)
                    except BaseException:
                        # A twist left unsaved would hold up the next case's load (and the
                        # quit) with a question: undone, the sample is as saved.
                        if self.twisted_unsaved:
                            d.key("ctrl+z")
                        raise
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    twisted_unsaved = False  # run_case twisted the sample and has not saved it yet

    def run_case(self, d, case):
        self.twisted_unsaved = False
        written = case.make()
        path = d.expect.write_sound(d.path(case.file), case.format, written, case.rate)
        source = d.expect.read_sound(path)
        guard((source.format, source.channels, source.rate) == (case.format, 2, case.rate),
              "%s is %s, %d channels, %d Hz" % (case.file, source.format, source.channels,
                                                source.rate))
        with open(path, "rb") as f:
            as_written = f.read()
        lossy = case.format in LOSSY_FORMATS
        guard(lossy or np.array_equal(source.data, written), "the fixture holds its values")
        # What the program holds: 16-bit program values, or the file's own (for a lossy
        # encoding, as libsndfile decodes them).
        held = unsigned(source.data) if case.form is None else source.data
        d.load(case.file, held, case.rate, kind=case.kind, form=case.form,
               check_dump=case.form is None)
        if case.form is not None:
            self.dump(d, held, case.form)
        d.see("the picture of " + case.file)

        d.choose_options(case.options)
        d.select(*case.drag)
        twisted, (first, end), clipped = d.twist(held, case.rate, form=case.form)
        self.twisted_unsaved = True
        guard(case.clips == (clipped > 0), "the case %s values, not %d"
              % ("clips" if case.clips else "clips no", clipped))
        d.see("the twisted picture of " + case.file)

        for save in case.saves:
            self.save(d, save)
            self.twisted_unsaved = False
            saved = d.expect.read_sound(d.path(save.name))
            self.assertEqual((saved.format, saved.channels, saved.rate, len(saved.data)),
                             (save.format, 2, case.rate, len(twisted)), "the file saved")
            if "dithered" in save.note:
                self.assert_dithered(save, saved.data, twisted, case.form)
            else:
                expected = signed(twisted).astype(np.int32) if case.form is None else twisted
                np.testing.assert_array_equal(saved.data, expected, "the values of " + save.name)
            if case.form == "float" and saved.data.dtype.kind == "f":
                self.assertTrue(np.any(np.abs(saved.data[first:end]) > 1.0),
                                "values beyond full scale kept in the twisted range")
        if lossy:
            with open(path, "rb") as f:
                self.assertEqual(f.read(), as_written, "%s is left as it was" % case.file)

    def save(self, d, save):
        """Saves as `save` says (see Save) and waits for the status line after it."""
        note = " (%s)" % save.note if save.note else ""
        if save.how == "itself":
            d.save(save.name, overwrite="Yes")
        elif save.how == "typed":
            d.save(save.name)
        else:
            d.press("save")
            field = d.selector("Save the sample")
            try:
                d.wait_field(field, d.path(save.name), "the selector proposing " + save.name)
            except AssertionError:
                d.key("Escape")  # the next case goes on from the dialog
                raise
            d.key("Return")
            d.field = d.path(save.name)
        d.say("Saved " + save.name + note)
        d.see("the status after saving %s (%s)" % (save.name, save.how))
        d.wait_file(d.path(save.name))

    def assert_dithered(self, save, data, twisted, form):
        """The saved integers lie within their TPDF dither (+-1 LSB, rounded to the nearest)
        of the twisted values, with no offset, and are dithered, not merely rounded."""
        bits = bits_of(save.format)
        if form == "float":
            exact = twisted.astype(np.float64) * (1 << (bits - 1))
        else:
            exact = twisted.astype(np.float64) / (1 << ({"int24": 24, "int32": 32}[form] - bits))
        error = data.astype(np.float64) - exact
        inside = np.abs(exact) < (1 << (bits - 1)) - 2
        print("%s: %d-bit values against the twist (%s): error %.3f .. %.3f LSB, mean %.4f "
              "(%.4f away from the extremes), %.1f%% beyond half an LSB"
              % (save.name, bits, form, error.min(), error.max(), error.mean(),
                 error[inside].mean(), 100 * np.mean(np.abs(error) > 0.5)), file=sys.stderr)
        self.assertLess(float(np.max(np.abs(error))), 1.5, "within the dither of the twist")
        # Away from the extremes, where a dithered value may pass them and be held there.
        self.assertLess(abs(float(np.mean(error[inside]))), 0.02, "the dither adds no offset")
        self.assertGreater(float(np.mean(np.abs(error) > 0.5)), 0.1, "the values are dithered")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
