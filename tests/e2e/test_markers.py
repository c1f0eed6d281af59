# SPDX-License-Identifier: GPL-3.0-or-later
"""The time ruler and the markers, end to end, on three minutes of sound whose WAV holds two cue
points, one labelled "Verse" (in a LIST adtl chunk) and one without a label. The ruler under
the position slider shows the view's times at a step that reads, at three zooms: read from the
window (each label found where its time lies) and held against the model pixel for pixel with
the rest of the window. The markers show over the strip with their label or number; a click on
one's label puts the play position there, M adds one at the play position (and says so when
one is there already), a save writes them as cue points, read back from the file with
libsndfile itself; saved as WAV and as AIFF, each file loads again with the markers and the
first one's label, a FLAC save says it left them out, and a right click on a label removes that
marker, which the questions before a load (answered Cancel) and a quit then name.

Run: /usr/bin/python3 test_markers.py PATH/twirlix PATH/e2e_render
"""

import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import (Driver, E2ECase, field_time, fixture_sound, format_time,  # noqa: E402
                      frame_of_column, write_stereo)
from scenario import column_at_frame  # noqa: E402
from test_zoom import zoomed  # noqa: E402

RATE = 8000
LENGTH = 3 * 60 * RATE
VERSE = 45 * RATE   # the labelled cue point
SECOND = 120 * RATE  # the one without a label: it shows its number, 2


def with_cues(path, cues):
    """Appends to the WAV at `path` a cue chunk of `cues` (number, frame, label) and a LIST adtl
    chunk with the labels given, as an editor writes them."""
    cue = struct.pack("<I", len(cues))
    labels = b""
    for number, frame, label in cues:
        cue += struct.pack("<II4sIII", number, frame, b"data", 0, 0, frame)
        if label:
            text = label.encode() + b"\0"
            text += b"\0" * (len(text) % 2)
            labels += b"labl" + struct.pack("<II", 4 + len(label) + 1, number) + text
    chunks = b"cue " + struct.pack("<I", len(cue)) + cue
    chunks += b"LIST" + struct.pack("<I", 4 + len(labels)) + b"adtl" + labels
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        f.write(chunks)
        size = f.tell()
        f.seek(4)
        f.write(struct.pack("<I", size - 8))


class _CuePoint(ctypes.Structure):
    _fields_ = [("indx", ctypes.c_int32), ("position", ctypes.c_uint32), ("fcc_chunk", ctypes.c_int32),
                ("chunk_start", ctypes.c_int32), ("block_start", ctypes.c_int32),
                ("sample_offset", ctypes.c_uint32), ("name", ctypes.c_char * 256)]


class _Cues(ctypes.Structure):
    _fields_ = [("cue_count", ctypes.c_uint32), ("cue_points", _CuePoint * 100)]


class _Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


SFC_GET_CUE = 0x10CE
SFM_READ = 0x10


def cue_points_of(path):
    """The cue points of the file at `path` as libsndfile reads them."""
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Info)]
    lib.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = _Info()
    sf = lib.sf_open(path.encode(), SFM_READ, ctypes.byref(info))
    if not sf:
        raise AssertionError("libsndfile cannot open " + path)
    cues = _Cues()
    try:
        if lib.sf_command(sf, SFC_GET_CUE, ctypes.byref(cues), ctypes.sizeof(cues)) != 1:
            return []
    finally:
        lib.sf_close(sf)
    return cues.cue_points[:cues.cue_count]


def cues_of(path):
    """The cue points of the file at `path` as libsndfile reads them: (number, frame) each."""
    return [(p.indx, p.sample_offset) for p in cue_points_of(path)]


def cue_names_of(path):
    """The names libsndfile reads for the cue points of the file at `path`, in their order."""
    return [p.name.decode() for p in cue_points_of(path)]


def frames_by_sox(path):
    """The frames SoX reads in the file at `path`: another reader than libsndfile takes the
    chunks appended after the sound too."""
    return int(subprocess.run(["sox", "--i", "-s", path], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, check=True, timeout=30).stdout)


# The ruler's steps in ms, finest first, and the fewest columns between two labels.
STEPS_MS = (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000,
            120000, 300000, 600000, 900000, 1800000, 3600000)
LABEL_COLUMNS = 80


def ruler_labels(view, rate):
    """The labelled ticks of the ruler of `view`: (column, text) each, the time at each multiple
    of the smallest step that leaves LABEL_COLUMNS columns between labels, minutes and seconds
    with tenths or milliseconds when the step needs them."""
    first, end = view
    step = next(s for s in STEPS_MS if s * dialog.VIEW_COLUMNS * rate >= LABEL_COLUMNS * (end - first) * 1000)
    labels = []
    ms = first * 1000 // rate // step * step
    while True:
        frame = -(-ms * rate // 1000)
        if frame >= end:
            return labels
        if frame >= first:
            text = format_time(ms, 1000)
            text = text[:-4] if step % 1000 == 0 else text[:-2] if step % 100 == 0 else text
            labels.append((dialog.view_column_at(view, frame), text))
        ms += step


class RulerAndMarkers(E2ECase):
    def check_ruler(self, d, image, view):
        """Each label of the view's ruler shows beside its tick; returns the labels."""
        x, y, w, h = dialog.RULER
        labels = ruler_labels(view, RATE)
        self.assertGreaterEqual(len(labels), 2, "a ruler of %r" % (view,))
        for column, text in labels:
            spots = d.text.find(image, text, (x, y, x + w - 1, y + h - 1))
            self.assertEqual(spots, [(x + column + 3, y + h - 8)], "the ruler's %s" % text)
        return [text for _, text in labels]

    def show_view(self, d, values, view, what):
        d.state = d.state.with_view(view)
        d.picture = d.expect.picture(values[view[0]:view[1]])
        return d.see(what)

    def test_ruler_and_markers(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s, timeout=30) as d:
            d.open()
            values = fixture_sound(LENGTH, 15)
            write_stereo(d.path("song.wav"), values, RATE)
            with_cues(d.path("song.wav"), [(1, VERSE, "Verse"), (2, SECOND, "")])
            d.load("song.wav", values, RATE)
            d.state.markers = ((VERSE, "Verse"), (SECOND, "2"))
            whole = (0, LENGTH)

            with self.subTest("the ruler's times at three zooms"):
                image = d.see("song.wav with its ruler and markers")
                self.assertEqual(self.check_ruler(d, image, whole),
                                 ["0:00", "0:30", "1:00", "1:30", "2:00", "2:30"])
                view = whole
                # Four notches in: 11.25 s in view, labelled every 2 s; seven more: 703 frames,
                # 88 ms, every 10 ms.
                for notches, decimals in ((4, 0), (7, 3)):
                    for _ in range(notches):
                        view = zoomed(view, frame_of_column(LENGTH, 350, view), 350, True, LENGTH)
                    d.wheel(350, notches, held="ctrl")
                    image = self.show_view(d, values, view, "%d notches in" % notches)
                    labels = self.check_ruler(d, image, view)
                    shown = [len(text.partition(".")[2]) for text in labels]
                    self.assertEqual(shown, [decimals] * len(labels), labels)
                d.key("ctrl+f")
                self.show_view(d, values, whole, "the whole view again")

            with self.subTest("a click on a marker's label puts the play position there"):
                d.click(dialog.marker_spot(whole, VERSE, "Verse"))
                d.state.sliders = dict(d.state.sliders, position=column_at_frame(LENGTH, VERSE))
                d.state.fields = d.state.fields[:2] + (field_time(VERSE, RATE),) + d.state.fields[3:]
                d.see("the position at Verse")
                d.key("m")
                d.say("Marker Verse is already at " + format_time(VERSE, RATE))
                d.see("M where a marker is")

            at = frame_of_column(LENGTH, 500)
            with self.subTest("M adds a marker at the play position; a save writes it"):
                d.select(500, 500)
                d.key("m")
                d.say("Added marker 3 at " + format_time(at, RATE))
                d.state.markers = ((VERSE, "Verse"), (SECOND, "2"), (at, "3"))
                d.see("the marker added")
                d.save("marked.wav")
                d.see("saved with the marker")
                d.wait_file(d.path("marked.wav"))
                self.assertEqual(cues_of(d.path("marked.wav")), [(1, VERSE), (2, SECOND), (3, at)])

            marked = ((VERSE, "Verse"), (SECOND, "2"), (at, "3"))
            with self.subTest("saved as WAV and as AIFF, each loads again with its markers' labels"):
                self.assertEqual(cue_names_of(d.path("marked.wav")), ["Verse", "", ""])
                d.save("marked.aiff")
                d.say("Saved marked.aiff (16-bit)")
                d.see("saved as AIFF")
                d.wait_file(d.path("marked.aiff"))
                self.assertEqual(cues_of(d.path("marked.aiff")), [(1, VERSE), (2, SECOND), (3, at)])
                self.assertEqual(cue_names_of(d.path("marked.aiff")), ["Verse", "", ""])
                for name in ("marked.wav", "marked.aiff"):
                    self.assertEqual(frames_by_sox(d.path(name)), LENGTH, name)
                d.save("marked.flac")
                d.say("Saved marked.flac (16-bit): 3 markers were left out")
                d.see("saved as FLAC, without the markers")
                for name, kind in (("marked.wav", None), ("marked.aiff", "16-bit AIFF")):
                    d.load(name, values, RATE, kind=kind)
                    d.state.markers = marked
                    d.see(name + " loaded again with its markers")

            with self.subTest("a right click on a marker's label removes it"):
                d.click(dialog.marker_spot(whole, SECOND, "2"), button=3)
                d.say("Removed marker 2 at " + format_time(SECOND, RATE))
                d.state.markers = ((VERSE, "Verse"), (at, "3"))
                d.see("the marker removed")

            with self.subTest("the question before a load names the markers, and Esc keeps them"):
                d.key("ctrl+o")
                d.message_box(("The markers are not saved.", "Save them before loading another sample?"),
                              key="Escape")
                d.see("the markers kept")

            with self.subTest("the question before a quit names the markers"):
                d.press("quit")
                d.message_box(("The markers are not saved.", "Save them before quitting?"),
                              button="Don't save")
                self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(cues_of(d.path("marked.wav")), [(1, VERSE), (2, SECOND), (3, at)],
                             "the saved file is as it was saved")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
