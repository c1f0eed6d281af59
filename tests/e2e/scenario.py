# SPDX-License-Identifier: GPL-3.0-or-later
"""The end-to-end kit that every test uses: WAV fixtures made in code, the expected data and
waveform picture from e2e_expect (the project's straightforward code), texts and controls
drawn with the library's own font and looks, the one Driver of the running program (its window
read in process, its dialog model on top) and the one judge of recorded sound (heard).

Sample data is handled in the program's own form: N x 2 arrays of unsigned 16-bit values
(left, right), 0x8000 for silence. WAV files hold the same values signed. A file of 24 or 32
integer bits, or of float, is held at its own precision (FORMS): N x 2 arrays of int32 (a B-bit
value sign-extended in the low B bits) or of float32 (full scale +-1), which the Driver takes
with their form; it sees them as their 16-bit copy that is heard and their undithered picture.
"""

import ctypes
import ctypes.util
import dataclasses
import math
import os
import struct
import subprocess
import sys
import time
import unittest
import wave

import numpy as np

import dialog
from dialog import format_time, frame_of_column, twist_frames_of  # noqa: F401 (for the tests)
from harness import (DRAG_HOLD, PARK, POINTER_CORNER, HarnessError, WINDOW_SIZE, _XImage, differences,
                     oracle_tool, pointer_box, read_ppm, unscaled, write_png)

WINDOW_BOX = (0, 0, WINDOW_SIZE[0] - 1, WINDOW_SIZE[1] - 1)  # inclusive: x0, y0, x1, y1
PARK_CORNER = (PARK[0] - 1, PARK[1] - 1, PARK[0], PARK[1])  # where POINTER_CORNER shows, inclusive
STATUS_ROW = (0, 310, 800, 12)  # x, y, w, h of the status line under the dialog
STATUS_TEXT_AT = (10, 312)      # where its text starts
FONT_HEIGHT = 8                 # the library's default font: 8 x 8 cells
# The dialog's controls, text fields included, without the strip and the status line.
CONTROLS_BOX = (0, 115, 799, 305)
# Where the stereo field panel's text of the peaks starts, from the panel's top left corner; the
# row holds nothing else to the panel's right edge.
FIELD_PEAKS_AT = (230, 86)
# Where a message box's lines may lie: it is centred on the window.
MESSAGE_BOX = (0, 200, 799, 350)
# The help's pages, in order, by their headings. Its lines, and those of a question or message
# box, lie LINE_PITCH rows apart: 4 rows between them.
HELP_HEADINGS = ("Selecting", "Playing", "Twisting", "Files", "Keys")
LINE_PITCH = 12
HELP_LINE_PITCH = LINE_PITCH

# The file selector that load and save open: 200 x 400 in the middle of the 800 x 550 window,
# its title near its top. Its path lives in the program's buffer of PATH_BUFFER bytes; typing
# adds at most SELECTOR_FIELD_CHARS characters (the library divides the buffer by the widest
# UTF-8 character, 4 bytes, less one), while moving through the list can make it longer.
PATH_BUFFER = 1024
SELECTOR_BOX = (300, 75, 499, 474)
SELECTOR_TITLE_BOX = (300, 75, 499, 110)
SELECTOR_FIELD_CHARS = PATH_BUFFER // 4 - 1
# The selector's list: the first entry's text starts at LIST_TOP, one entry every 12 rows (the
# glyphs' 8 and 4 of space, the font of the program's selector); the folder above ("../") comes
# first, then folders and files by name.
LIST_X = 330
LIST_TOP = 160
LIST_ROW = 12

# The question before a quit or a load would drop a twist not saved; its buttons are "Save"
# (Return), "Don't save" and "Cancel" (Esc).
QUIT_QUESTION = ("The twisted sample is not saved.", "Save it before quitting?")
LOAD_QUESTION = ("The twisted sample is not saved.", "Save it before loading another sample?")

ACTION_PAUSE = 0.03  # between the moves and presses of one gesture
WHEEL_HOLD = 0.3  # a modifier held with the wheel is let go only after the turn has been seen
KEYS_AFTER_CLICK = 0.3  # a click's own handling (a double click is waited for) comes first


# ---------------------------------------------------------------------------------------------
# WAV fixtures and data


def write_wav(path, frames, rate=44100, sample_width=2):
    """frames: N x C signed integers (for sample_width 1: unsigned 0..255, as WAV keeps 8-bit).
    Written by Python's wave module as a plain PCM WAV."""
    frames = np.asarray(frames)
    if frames.ndim == 1:
        frames = frames[:, None]
    if sample_width == 1:
        data = frames.astype(np.uint8).tobytes()
    elif sample_width == 2:
        data = frames.astype("<i2").tobytes()
    elif sample_width == 3:
        wide = frames.astype("<i4").reshape(-1, 1).view(np.uint8).reshape(-1, 4)
        data = wide[:, :3].tobytes()
    else:
        raise ValueError("sample width %d" % sample_width)
    with wave.open(path, "wb") as w:
        w.setnchannels(frames.shape[1])
        w.setsampwidth(sample_width)
        w.setframerate(rate)
        w.writeframes(data)
    return path


def folder_state(folder):
    """Every file in the folder (hidden ones too) with its bytes."""
    state = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            state[name] = f.read()
    return state


def write_stereo(path, values, rate=44100):
    """Writes unsigned program values (N x 2) as a 16-bit stereo WAV."""
    return write_wav(path, signed(values), rate)


def signed(values):
    return (np.asarray(values, dtype=np.uint16) ^ 0x8000).view(np.int16)


def at_level(values):
    """The data's values at the recording's level (full scale 32768): program values
    (unsigned 16-bit) signed; values already at that level (floats, what a wider play sends,
    see sent_level) as they are."""
    values = np.asarray(values)
    return values if values.dtype.kind == "f" else signed(values)


def sent_level(form, values):
    """What the program sends of values of a wider form (FORMS) where the sound device takes
    their precision, at the recording's level: an integer of B bits as v / 2^(B - 16), a float
    as x * 32768, beyond full scale as it is."""
    values = np.asarray(values)
    if form == "float":
        return values.astype(np.float64) * 32768.0
    return values.astype(np.float64) / float(1 << ({"int24": 24, "int32": 32}[form] - 16))


# Half the step between two 24-bit values at the recording's level: a precise recording of a
# 24-bit play lies this near the value sent (the server's conversion to float rounds far less).
HALF_24_BIT_STEP = 0.5 / 256


def unsigned(frames):
    return np.asarray(frames, dtype=np.int16).view(np.uint16) ^ np.uint16(0x8000)


@dataclasses.dataclass
class WavFile:
    rate: int
    channels: int
    sample_width: int
    format_tag: int
    values: np.ndarray  # N x 2 unsigned program values (16-bit stereo files only)


def read_wav(path):
    """Reads a WAV the program wrote, checking its header on the way: RIFF/WAVE with a "fmt "
    chunk; the format tag is returned so that a test can insist on plain PCM (1)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssertionError("%s is not a RIFF WAVE file" % path)
    pos, tag = 12, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            tag = struct.unpack("<H", data[pos + 8:pos + 10])[0]
            break
        pos += 8 + size + (size & 1)
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        raw = w.readframes(w.getnframes())
    values = None
    if channels == 2 and width == 2:
        values = unsigned(np.frombuffer(raw, dtype="<i2").reshape(-1, 2))
    return WavFile(rate, channels, width, tag, values)


def column_at_frame(length, frame):
    """The column of the whole sample (0..699) whose stretch of frames holds `frame`."""
    return min(((frame + 1) * dialog.VIEW_COLUMNS + length - 1) // length - 1, dialog.VIEW_COLUMNS - 1)


def field_time(frames, rate):
    """What the position and length fields hold: the time and ten blanks."""
    return format_time(frames, rate) + " " * 10


def dump_text(values):
    """The console dump of an accepted sample: its first 100 frames, "left        right"."""
    return "".join("%d        %d\n" % (int(l), int(r)) for l, r in values[:100])


# ---------------------------------------------------------------------------------------------
# Expected data and pictures from the project's own code


def expect_tool(render_tool):
    """e2e_expect: from E2E_ORACLE_DIR (harness.oracle_tool), else named by E2E_EXPECT (ctest
    sets it), else found beside e2e_render."""
    tool = oracle_tool("e2e_expect", os.environ.get("E2E_EXPECT")
                       or os.path.join(os.path.dirname(render_tool), "e2e_expect"))
    if not os.access(tool, os.X_OK):
        raise HarnessError("e2e_expect not found at %s (build the target e2e_expect)" % tool)
    return tool


@dataclasses.dataclass(frozen=True)
class Options:
    """The twist's choices, as the dialog's radio buttons and slider offer them."""
    full_turn: bool = True   # "0-360", else "0-180-0"
    right: bool = True       # "right", else "left"
    linear: bool = True      # "linear", else "smooth"
    rotations: int = 1       # 1..8
    fade_ms: int = 0         # fade edges: 0, 5, 10, 20 or 50
    fit: bool = False        # "keep under full scale"

    def radios(self):
        return ("0-360" if self.full_turn else "0-180-0", "right" if self.right else "left",
                "linear" if self.linear else "smooth")


class Expect:
    def __init__(self, tool, workdir):
        self.tool = tool
        self.dir = workdir
        self.count = 0

    def _path(self, stem):
        self.count += 1
        return os.path.join(self.dir, "expect-%d-%s" % (self.count, stem))

    def raw(self, values):
        """Writes the values as a raw file (see expect.cpp); returns its path."""
        path = self._path("in.raw")
        np.ascontiguousarray(values, dtype="<u2").tofile(path)
        return path

    def _run(self, *args):
        proc = subprocess.run([self.tool] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)
        if proc.returncode != 0:
            raise HarnessError("e2e_expect failed: " + proc.stderr.strip())
        return proc.stdout

    def picture(self, values):
        """The 100 x 700 RGB waveform picture of the values."""
        out = self._path("picture.ppm")
        self._run("picture", self.raw(values), out)
        return read_ppm(out)

    def twist_edged(self, values, start, stop, options, rate):
        """As twist, with the options' fade edges and keeping under full scale, of the whole
        sample's columns at `rate`: (twisted values, (first, end), clipped count, gain, peak
        before rounding as a fraction of full scale)."""
        out = self._path("twisted-edged.raw")
        printed = self._run("twist-edged", self.raw(values), out, start, stop,
                            int(options.full_turn), int(options.right), int(options.linear),
                            options.rotations, options.fade_ms, int(options.fit), rate)
        first, end, clipped, gain, peak = printed.split()
        twisted = np.fromfile(out, dtype="<u2").reshape(-1, 2)
        return twisted, (int(first), int(end)), int(clipped), float(gain), float(peak)

    def twist(self, values, start, stop, options, view=None):
        """(twisted values, (first, end) frames of the range, clipped count); start, stop:
        columns of the view of frames (first, end), by default the whole sample."""
        if options.fade_ms or options.fit:
            raise HarnessError("a twist with fade edges or kept under full scale: twist_edged")
        out = self._path("twisted.raw")
        printed = self._run("twist", self.raw(values), out, start, stop,
                            int(options.full_turn), int(options.right), int(options.linear),
                            options.rotations, *(view or ()))
        first, end, clipped = (int(v) for v in printed.split())
        expected_range = twist_frames_of(len(values), start, stop, view)
        if (first, end) != expected_range:
            raise HarnessError("e2e_expect took frames %d..%d for columns %d..%d, not %d..%d"
                               % ((first, end, start, stop) + expected_range))
        twisted = np.fromfile(out, dtype="<u2").reshape(-1, 2)
        return twisted, (first, end), clipped

    def raw_wide(self, form, values):
        """Writes values of a wider form (FORMS) as a raw file (see expect.cpp); returns its
        path."""
        path = self._path("in-%s.raw" % form)
        np.ascontiguousarray(values, dtype=FORMS[form]).tofile(path)
        return path

    def twist_wide(self, form, values, start, stop, options, view=None):
        """As twist, at the precision `form` (FORMS) with its straightforward steps."""
        out = self._path("twisted-%s.raw" % form)
        printed = self._run("twist-wide", form, self.raw_wide(form, values), out, start, stop,
                            int(options.full_turn), int(options.right), int(options.linear),
                            options.rotations, *(view or ()))
        first, end, clipped = (int(v) for v in printed.split())
        expected_range = twist_frames_of(len(values), start, stop, view)
        if (first, end) != expected_range:
            raise HarnessError("e2e_expect took frames %d..%d for columns %d..%d, not %d..%d"
                               % ((first, end, start, stop) + expected_range))
        twisted = np.fromfile(out, dtype=FORMS[form]).reshape(-1, 2)
        return twisted, (first, end), clipped

    def picture_wide(self, form, values):
        """The 100 x 700 RGB waveform picture of values of a wider form: their top 16 bits,
        without dither."""
        out = self._path("picture-%s.ppm" % form)
        self._run("picture-wide", form, self.raw_wide(form, values), out)
        return read_ppm(out)

    def heard(self, form, values):
        """The 16-bit copy of values of a wider form that is heard and dumped (program
        values, N x 2), dithered by each value's place in the sample."""
        out = self._path("heard.raw")
        self._run("heard", form, self.raw_wide(form, values), out)
        return np.fromfile(out, dtype="<u2").reshape(-1, 2)

    def write_sound(self, path, fmt, values, rate):
        """Writes a sound file of format `fmt` (a name of expect.cpp's FORMATS: "wav-24",
        "flac-16", "mp3"...) from `values`, frames x channels: signed integers of the format's
        bits, or floats for a float or lossy format."""
        values = np.asarray(values)
        if values.ndim == 1:
            values = values[:, None]
        floats = fmt in FLOAT_FORMATS
        guard(floats == (values.dtype.kind == "f"), "%s takes %s values, not %s"
              % (fmt, "float" if floats else "integer", values.dtype))
        raw = self._path("sound.raw")
        np.ascontiguousarray(values, dtype="<f4" if floats else "<i4").tofile(raw)
        self._run("write", fmt, rate, values.shape[1], raw, path)
        return path

    def read_sound(self, path):
        """The sound file at `path` as libsndfile reads it (a SoundFile)."""
        out = self._path("read.raw")
        fmt, kind, channels, rate, frames = self._run("read", path, out).split()
        channels, rate, frames = int(channels), int(rate), int(frames)
        data = np.fromfile(out, dtype="<f4" if kind == "float" else "<i4").reshape(-1, channels)
        guard(len(data) == frames, "e2e_expect read %d frames of %s, not %d"
              % (len(data), path, frames))
        return SoundFile(fmt, kind, channels, rate, data)


# The wider forms values are held in (see expect.cpp), with the raw type of each.
FORMS = {"int24": "<i4", "int32": "<i4", "float": "<f4"}
# The formats of expect.cpp whose values are floats; the others' are integers.
FLOAT_FORMATS = ("wav-float", "wav-double", "aiff-float", "caf-float", "mp3", "ogg", "opus")


@dataclasses.dataclass
class SoundFile:
    """A sound file as libsndfile reads it."""
    format: str        # a name of expect.cpp's FORMATS, e.g. "wav-24", or "other-0x..-0x.."
    kind: str          # the values' form: "int8", "int16", "int24", "int32" or "float"
    channels: int
    rate: int
    data: np.ndarray   # frames x channels: int32 (an integer of B bits in the low B bits) or float32


def clipping_channels(form, values):
    """Whether each channel of `values` (N x 2: 16-bit program values, or of the wider form
    `form`, see FORMS) holds a value at full scale or beyond, as the level meters light their
    clip marks: an integer at either end of its range, a float of magnitude 1 or more."""
    values = np.asarray(values)
    if form is None:
        lit = (values == 0) | (values == 65535)
    elif form == "float":
        with np.errstate(invalid="ignore"):
            lit = np.abs(values.astype(np.float64)) >= 1.0
    else:
        full = 1 << ((24 if form == "int24" else 32) - 1)
        lit = (values <= -full) | (values >= full - 1)
    return tuple(bool(lit[:, c].any()) for c in (0, 1))


def nearest_16(form, values):
    """Values of a wider form as the nearest 16-bit program values, without dither: an
    integer v of B bits floor(v / 2^(B - 16) + 1/2), a float x floor(x * 32768 + 1/2), held
    within 16 bits."""
    values = np.asarray(values)
    if form == "float":
        exact = values.astype(np.float64) * 32768
    else:
        exact = values.astype(np.float64) / (1 << ({"int24": 24, "int32": 32}[form] - 16))
    signed16 = np.clip(np.floor(exact + 0.5), -32768, 32767)
    return (signed16.astype(np.int64) + 32768).astype(np.uint16)


# ---------------------------------------------------------------------------------------------
# Texts on screen


class TextFinder:
    """Finds texts drawn in the library's font, black on white, in a screenshot: the rendered
    cells must match pixel for pixel (every black pixel black, every other pixel white)."""

    def __init__(self, renderer):
        self.renderer = renderer
        self.cache = {}

    def prepare(self, texts):
        """Renders the texts not yet known, all in one picture, one under the other: a start
        of the renderer for each would take longer than a busy machine's play lasts."""
        texts = [t for t in dict.fromkeys(texts) if t not in self.cache]
        if not texts:
            return
        width = max(8, 8 * max(len(t) for t in texts))
        commands = [("canvas", width, FONT_HEIGHT * len(texts), 255, 255, 255)]
        for row, text in enumerate(texts):
            commands.append(("control", "text", 0, row * FONT_HEIGHT, width, FONT_HEIGHT,
                             0, 0, 0, text))
        image = self.renderer.draw(commands)
        ink = np.all(image == 0, axis=2)
        paper = np.all(image == 255, axis=2)
        for row, text in enumerate(texts):
            rows = slice(row * FONT_HEIGHT, (row + 1) * FONT_HEIGHT)
            if not np.all(ink[rows] | paper[rows]):
                raise HarnessError("the text %r did not render in black and white" % text)
            if np.any(ink[rows, max(8, 8 * len(text)):]):
                raise HarnessError("the text %r rendered wider than its cells" % text)
            self.cache[text] = ink[rows, :max(8, 8 * len(text))]

    def glyphs(self, text):
        """True where the text's pixels are ink, in a box of 8 * len(text) x 8."""
        self.prepare([text])
        return self.cache[text]

    def find(self, image, text, box=None, inverted=False):
        """Window positions (x, y) of the text's top left corner; box (x0, y0, x1, y1) limits
        where the text may lie. With `inverted`, the text drawn white on black, as a selected
        text shows."""
        ink_t = self.glyphs(text)
        h, w = ink_t.shape
        ink = np.all(image == (255 if inverted else 0), axis=2)
        paper = np.all(image == (0 if inverted else 255), axis=2)
        x0, y0, x1, y1 = box or (0, 0, image.shape[1] - 1, image.shape[0] - 1)
        x1, y1 = min(x1, image.shape[1] - 1), min(y1, image.shape[0] - 1)
        rows, cols = y1 - y0 + 1 - h + 1, x1 - x0 + 1 - w + 1
        if rows <= 0 or cols <= 0:
            return []
        hits = np.ones((rows, cols), dtype=bool)
        for ty in range(h):
            for tx in range(w):
                plane = ink if ink_t[ty, tx] else paper
                hits &= plane[y0 + ty:y0 + ty + rows, x0 + tx:x0 + tx + cols]
                if not hits.any():
                    return []
        ys, xs = np.nonzero(hits)
        return [(int(x) + x0, int(y) + y0) for y, x in zip(ys, xs)]


def status_expected(renderer, base, text):
    """`base` (a whole window) with the status line showing `text`."""
    x, y, w, h = STATUS_ROW
    image = base.copy()
    image[y:y + h, x:x + w] = 255
    return renderer.draw([("control", "text", STATUS_TEXT_AT[0], STATUS_TEXT_AT[1], 800,
                           FONT_HEIGHT, 0, 0, 0, text)], base=image)


def slider_value(renderer, image, name, pointer=None):
    """The value whose stock drawing, with or without the keyboard focus that a click gives,
    matches the slider on screen exactly (the lowest, when neighbours are drawn alike); None
    when none does. pointer: where the library's pointer is drawn (x, y), left out of the
    comparison."""
    values = slider_values(renderer, image, name, pointer)
    return values[0] if values else None


def slider_values(renderer, image, name, pointer=None):
    """Every value whose stock drawing matches the slider on screen (see slider_value)."""
    c = dialog.BY_NAME[name]
    top = dialog.SLIDER_MAX[name] + 1
    commands = [("canvas", c.x + c.w + 2, 2 * c.h * top, 255, 255, 255)]
    for focus in (0, 1):
        for v in range(top):
            commands.append(("control", "slider", c.x, (focus * top + v) * c.h, c.w, c.h,
                             2 * focus, dialog.SLIDER_MAX[name], v, ""))
    sheet = renderer.draw(commands)
    shown = image[c.y:c.y + c.h, c.x:c.x + c.w]
    keep = np.ones((c.h, c.w), dtype=bool)
    if pointer is not None:
        x0, y0, x1, y1 = pointer_box(*pointer)
        keep[max(y0 - c.y, 0):max(y1 - c.y + 1, 0), max(x0 - c.x, 0):max(x1 - c.x + 1, 0)] = False
    found = set()
    for focus in (0, 1):
        for v in range(top):
            y = (focus * top + v) * c.h
            drawn = sheet[y:y + c.h, c.x:c.x + c.w]
            if np.array_equal(drawn[keep], shown[keep]):
                found.add(v)
    return sorted(found)


def box_size(box):
    x0, y0, x1, y1 = box
    return x1 - x0 + 1, y1 - y0 + 1


class Font:
    """The library's default font, 8 x 8 cells drawn black on white: each printable character
    drawn once by e2e_render, any text then put together cell by cell, as the library draws
    it. check() holds the pieced-together text against a drawing of the whole."""

    FIRST, LAST = 32, 126

    def __init__(self, renderer):
        self.renderer = renderer
        count = self.LAST - self.FIRST + 1
        commands = [("canvas", 8 * count, FONT_HEIGHT, 255, 255, 255)]
        for i in range(count):
            commands.append(("control", "text", 8 * i, 0, 8, FONT_HEIGHT, 0, 0, 0,
                             chr(self.FIRST + i)))
        self.sheet = renderer.draw(commands)

    def pixels(self, text):
        """text -> 8 x 8*len(text) x 3 pixels."""
        if not text:
            return np.full((FONT_HEIGHT, 0, 3), 255, dtype=np.uint8)
        codes = np.frombuffer(text.encode("ascii"), dtype=np.uint8).astype(int)
        if codes.min() < self.FIRST or codes.max() > self.LAST:
            raise HarnessError("no cell for a character of %r" % text)
        columns = (8 * (codes - self.FIRST))[:, None] + np.arange(8)[None, :]
        return self.sheet[:, columns.reshape(-1)]

    def paint(self, image, x, y, text):
        """`image` with `text` drawn at (x, y), cut at its right edge."""
        cells = self.pixels(text)[:, :max(0, image.shape[1] - x)]
        image[y:y + FONT_HEIGHT, x:x + cells.shape[1]] = cells
        return image

    def check(self, text, width=800):
        drawn = self.renderer.draw([("canvas", width, FONT_HEIGHT, 255, 255, 255),
                                    ("control", "text", 0, 0, width, FONT_HEIGHT, 0, 0, 0,
                                     text)])
        pieced = self.paint(np.full((FONT_HEIGHT, width, 3), 255, dtype=np.uint8), 0, 0, text)
        if not np.array_equal(drawn, pieced):
            raise HarnessError("the font pieced together cell by cell differs from the drawn "
                               "text %r" % text)


class Panel:
    """The dialog's controls as a dialog opened anew draws them (CONTROLS_BOX), put together
    from a few drawings by e2e_render: each radio group's column from a drawing with its first
    or its second choice selected, the rotations slider's track from a drawing of each value,
    the play button from a drawing of each label, and the texts of the fields from the font.
    check() holds the pieced-together panel against a drawing of the whole."""

    GROUPS = (("0-360", "0-180-0"), ("right", "left"), ("linear", "smooth"))

    def __init__(self, renderer, font):
        self.renderer = renderer
        self.font = font
        x0, y0, x1, y1 = CONTROLS_BOX
        firsts = dialog.State(selected=frozenset(g[0] for g in self.GROUPS))
        seconds = dialog.State(selected=frozenset(g[1] for g in self.GROUPS), play_label="stop")
        self.first = self._draw(firsts)
        self.second = self._draw(seconds)
        c = dialog.BY_NAME["rotations"]
        top = dialog.SLIDER_MAX["rotations"]
        sheet = renderer.draw([("canvas", c.x + c.w, c.h * (top + 1), 255, 255, 255)] + [
            ("control", "slider", c.x, v * c.h, c.w, c.h, 0, top, v, "") for v in range(top + 1)])
        self.slider = [sheet[v * c.h:(v + 1) * c.h, c.x:c.x + c.w] for v in range(top + 1)]
        self.rulers = {}  # the ruler of the whole sample, for each sample's (frames, rate)

    def _draw(self, state):
        x0, y0, x1, y1 = CONTROLS_BOX
        return dialog.expected_window(self.renderer, state)[y0:y1 + 1, x0:x1 + 1]

    def _place(self, name):
        """The rows and columns of CONTROLS_BOX that hold control `name` (w x h from x, y)."""
        c = dialog.BY_NAME[name]
        return slice(c.y - CONTROLS_BOX[1], c.y + c.h - CONTROLS_BOX[1]), \
            slice(c.x - CONTROLS_BOX[0], c.x + c.w - CONTROLS_BOX[0])

    def draw(self, state):
        image = self.first.copy()
        for group in self.GROUPS:
            if group[1] in state.selected:
                # The group's column: from its left edge to the next group's, both rows.
                a, b = dialog.BY_NAME[group[0]], dialog.BY_NAME[group[1]]
                cols = slice(a.x - 1 - CONTROLS_BOX[0], a.x + 89 - CONTROLS_BOX[0])
                rows = slice(a.y - 1 - CONTROLS_BOX[1], b.y + b.h + 1 - CONTROLS_BOX[1])
                image[rows, cols] = self.second[rows, cols]
        image[self._place("rotations")] = self.slider[state.sliders["rotations"]]
        if state.sliders.get("fade", 0) != 0 or "keep under full scale" in state.selected:
            raise HarnessError("no pieced-together drawing of fade edges or of keeping under "
                               "full scale: see the whole window")
        if state.play_label == "stop":
            image[self._place("play")] = self.second[self._place("play")]
        elif state.play_label != "play":
            raise HarnessError("no drawing of the play button reading %r" % state.play_label)
        # The fields' texts (each ends in blanks), up to the buttons on their right, which
        # are drawn after them.
        right = dialog.BY_NAME["Do the Twist"].x - CONTROLS_BOX[0]
        for name, text in zip(dialog.FIELDS, state.fields):
            c = dialog.BY_NAME[name]
            row = c.y - CONTROLS_BOX[1]
            cell = image[row:row + FONT_HEIGHT, c.x - CONTROLS_BOX[0]:right]
            cell[:] = 255
            self.font.paint(cell, 0, 0, text)
        if state.view is not None:
            raise HarnessError("no pieced-together drawing of a zoomed view")
        if state.sample is not None:
            x, y, w, h = dialog.RULER
            image[y - CONTROLS_BOX[1]:y + h - CONTROLS_BOX[1],
                  x - CONTROLS_BOX[0]:x + w - CONTROLS_BOX[0]] = self._ruler(state)
        # The selection's times under the strip, on the white they clear.
        for (x, y), text in state.time_texts():
            self.font.paint(image, x - CONTROLS_BOX[0], y - CONTROLS_BOX[1], text)
        return image

    def _ruler(self, state):
        """The ruler's pixels for the whole of the state's sample, drawn once for each."""
        if state.sample not in self.rulers:
            x, y, w, h = dialog.RULER
            sheet = self.renderer.draw([("canvas", x + w, y + h, 255, 255, 255)]
                                       + state.ruler_commands())
            self.rulers[state.sample] = sheet[y:y + h, x:x + w]
        return self.rulers[state.sample]

    def play_button(self, label):
        """The play button's box and its pixels when it reads `label`."""
        c = dialog.BY_NAME["play"]
        box = (c.x, c.y, c.x + c.w - 1, c.y + c.h - 1)
        picture = {"play": self.first, "stop": self.second}[label]
        return box, picture[self._place("play")]

    def check(self, state):
        if not np.array_equal(self.draw(state), self._draw(state)):
            raise HarnessError("the pieced-together dialog differs from its drawing for %s"
                               % (state,))


# ---------------------------------------------------------------------------------------------
# Key strokes and reads of the window in process, straight through Xlib and XTest (the XImage
# record is the harness's)


# An X error (a read of a window that has just gone, say) makes the request fail instead of
# ending the process, as Xlib's own handler would.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda display, event: 0)


class FastX:
    """Key strokes through XTest and reads of the window (or a part of it), without starting a
    process for each. Keys go to the window under the pointer, which must rest inside it."""

    Z_PIXMAP = 2

    def __init__(self, display, window):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.x11.XSetErrorHandler.argtypes = [type(_X_ERROR_HANDLER)]
        self.x11.XSetErrorHandler.restype = ctypes.c_void_p
        self.x11.XSetErrorHandler(_X_ERROR_HANDLER)
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError("cannot open display %s" % display)
        self.window = int(window)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}

    def _code(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise HarnessError("no key code for %s" % name)
        return code

    def key(self, stroke, hold=0.01):
        """One key stroke: "space", or with modifiers held around it, "ctrl+o"."""
        *modifiers, name = stroke.split("+")
        codes = [self._code(self.MODIFIERS.get(m, m)) for m in modifiers] + [self._code(name)]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
            self.x11.XSync(self.dpy, 0)
        time.sleep(hold)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
            self.x11.XSync(self.dpy, 0)

    def grab(self, x, y, w, h):
        """The window's pixels in the box, h x w x 3 RGB (a 24-bit TrueColor display)."""
        img = self.x11.XGetImage(self.dpy, self.window, x, y, w, h, 0xFFFFFFFF, self.Z_PIXMAP)
        if not img:
            raise HarnessError("XGetImage failed")
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise HarnessError("XGetImage: %d bits per pixel" % im.bits_per_pixel)
            raw = np.ctypeslib.as_array(im.data, shape=(im.bytes_per_line * h,)).copy()
            pixels = raw.reshape(h, im.bytes_per_line)[:, :4 * w].view("<u4").reshape(h, w)
            out = np.empty((h, w, 3), dtype=np.uint8)
            for i, mask in enumerate((im.red_mask, im.green_mask, im.blue_mask)):
                shift = (mask & -mask).bit_length() - 1
                out[:, :, i] = (pixels & np.uint32(mask)) >> np.uint32(shift)
            return out
        finally:
            img.contents.f.destroy_image(img)


# ---------------------------------------------------------------------------------------------
# The program driven through its dialog


class Driver:
    """One running program (a harness Session): its window read in process (FastX), pointer
    gestures, key strokes and typing, and on top the dialog model: what the test knows of the
    program's state (the dialog's State, the strip's picture, the status line), held against
    the whole window (see) or against the part that a step changes (wait_status,
    wait_controls, wait_play_label), the latter for long runs.

    Each step waits for its own sign on screen before the next one starts: a command whose key
    arrives while the dialog is closed would go to whatever opens next (a file selector or a
    message box), so nothing is sent ahead. Gestures end with the pointer parked inside the
    window, on no control, where key strokes then go; the library can miss those last moves on
    a busy machine and draw its pointer over what it rested on, so each comparison of the window
    first sees the pointer parked (parked), and parks it again if it is not.

        with Session(program, render_tool) as s, Driver(self, s) as d:
            d.open()
            d.load("song.wav", values)
            d.see("the picture of song.wav")
    """

    def __init__(self, test, session, expect=None, timeout=10.0):
        self.t = test
        self.s = session
        self.timeout = timeout
        self.x = FastX(session.display, session.window)
        self._expect = expect
        self._font = None
        self._panel = None
        self.text = TextFinder(session.renderer)
        self.out = Stdout(session)
        self.state = dialog.State()
        self.picture = None   # the waveform picture the strip should show, or None (untested)
        self.values = None    # the sample's data, as the stereo field shows them (see show)
        self._values_raw = None
        self.form = None      # the wider form the sample is held in (FORMS), or None: 16 bits
        self.held = None      # the sample's values at that precision (16 bits: program values)
        self.floats = None    # a float sample's own values, whose peaks the stereo field shows
        self.status = ""      # what the status line should say
        self.status_open = False  # True: it says `status` and then something not checked
        self.files = os.path.join(session.dir, "f")
        os.makedirs(self.files, exist_ok=True)
        self.shots = 0
        self.length = None  # frames and rate of the loaded sample
        self.rate = None
        # What the file selector's path field holds when it opens next (None: not known). At
        # first, with nothing loaded, the working folder.
        self.field = os.path.realpath(session.dir) + "/"
        self.field_at = None  # where the open selector's path field shows its text
        self._rotation_spots = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.x.close()

    @property
    def expect(self):
        """e2e_expect, for the expected data and pictures (started on first use)."""
        if self._expect is None:
            self._expect = Expect(expect_tool(self.s.renderer_tool), self.s.dir)
        return self._expect

    @property
    def font(self):
        if self._font is None:
            self._font = Font(self.s.renderer)
        return self._font

    @property
    def panel(self):
        if self._panel is None:
            self._panel = Panel(self.s.renderer, self.font)
        return self._panel

    def path(self, name):
        return os.path.join(self.files, name)

    def say(self, text, open_end=False):
        """The status line should now show `text` (and, if open_end, more after it)."""
        self.status = text
        self.status_open = open_end

    def open(self):
        """After the program starts: waits for the dialog's first drawing, then a little longer
        (right after start-up the library's idea of the pointer can be off), parks the pointer
        and returns the window once it holds still."""
        self.wait_for(lambda img: None if dialog.first_drawing_done(img) else "not drawn yet",
                      timeout=20, what="the first drawing")
        time.sleep(0.5)
        self.park()
        return self.wait_steady()

    # -- reading the window

    def grab(self, box=WINDOW_BOX):
        """The window's pixels in the inclusive box (x0, y0, x1, y1), by default all of it, at
        the window's own size when it is drawn larger (see harness.unscaled)."""
        w, h = box_size(box)
        k = self.s.scale
        return unscaled(self.x.grab(k * box[0], k * box[1], k * w, k * h), k)

    def keep(self, image, stem):
        """Saves a picture beside the session's logs, which are then kept; returns its path."""
        self.shots += 1
        path = os.path.join(self.s.dir, "%s-%d.png" % (stem, self.shots))
        write_png(path, image)
        self.s.keep_dir = True
        return path

    def wait(self, probe, what, timeout=None, poll=0.005):
        """Polls probe() until it returns None; it returns a description of what is still
        wrong otherwise, reported (with the window kept as a picture) at the timeout."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            try:
                problem = probe()
            except HarnessError:
                if self.s.app.poll() is None:
                    raise
                problem = "the window is gone"
            if problem is None:
                return
            if self.s.app.poll() is not None:
                raise HarnessError("the program ended (status %s) while waiting for %s"
                                   % (self.s.app.returncode, what))
            if time.monotonic() > deadline:
                path = self.keep(self.grab(), "window")
                raise HarnessError("timed out waiting for %s: %s (window kept in %s)"
                                   % (what, problem, path))
            time.sleep(poll)

    def wait_for(self, check, timeout=None, what="the expected picture"):
        """Reads the whole window until check(image) returns None, and returns that image;
        check returns a description of what is wrong otherwise."""
        shown = [None]

        def probe():
            shown[0] = self.grab()
            return check(shown[0])

        self.wait(probe, what, timeout, poll=0.02)
        return shown[0]

    def wait_steady(self, settle=0.3, timeout=None):
        """Waits until two reads of the window `settle` seconds apart are equal, the pointer
        parked."""
        self.parked()
        previous = [self.grab()]

        def probe():
            time.sleep(settle)
            image = self.grab()
            same = np.array_equal(image, previous[0])
            previous[0] = image
            return None if same else "the window keeps changing"

        self.wait(probe, "the window to hold still", timeout)
        return previous[0]

    def wait_pixels(self, box, expected, what, timeout=None, mask=None):
        """Waits until the box shows `expected` (where `mask` holds, if given), the pointer
        parked."""
        self.parked()

        def probe():
            diff = np.any(self.grab(box) != expected, axis=2)
            if mask is not None:
                diff &= mask
            if not diff.any():
                return None
            ys, xs = np.nonzero(diff)
            return "%d pixels differ, the first at window (%d, %d)" % (
                len(ys), xs[0] + box[0], ys[0] + box[1])
        self.wait(probe, what, timeout)

    def mismatch(self, image, expected, mask):
        """None if the image equals `expected` where `mask` holds; else a description naming
        the controls where they differ, with both pictures kept."""
        count, samples = differences(image, expected, mask)
        if count == 0:
            return None
        diff = np.any(image != expected, axis=2) & mask
        names = [c.name for c in dialog.CONTROLS
                 if diff[c.y:c.y + c.h, c.x:c.x + max(c.w, 8 * len(c.text) + 20)].any()]
        x, y, w, h = dialog.VIEW
        if diff[y:y + h, x:x + w + 1].any():
            names.append("waveform strip")
        sy, sx = STATUS_ROW[1], STATUS_ROW[0]
        if diff[sy:sy + STATUS_ROW[3], sx:sx + STATUS_ROW[2]].any():
            names.append("status line")
        x, y, w, h = dialog.METERS
        if diff[y:y + h, x:x + w].any():
            names.append("level meters")
        ys, xs = np.nonzero(diff)
        return ("%d pixels differ within x %d..%d, y %d..%d (in: %s); first (x, y, actual, "
                "expected): %s; kept in %s and %s"
                % (count, xs.min(), xs.max(), ys.min(), ys.max(), ", ".join(names) or "no control",
                   samples, self.keep(image, "actual"), self.keep(expected, "expected")))

    def wait_picture(self, expected, mask, what, timeout=None, pointer_held=False):
        """Waits until the window shows `expected` where `mask` holds; returns the window. The
        pointer is parked first, unless it is held elsewhere on purpose (pointer_held: then
        `mask` must leave out where it is drawn)."""
        if not pointer_held:
            self.parked()

        def check(image):
            count, _ = differences(image, expected, mask)
            return None if count == 0 else "%d pixels differ" % count
        try:
            return self.wait_for(check, timeout=timeout, what=what)
        except HarnessError as e:
            if self.s.app.poll() is not None:
                raise
            raise HarnessError("%s: %s" % (e, self.mismatch(self.grab(), expected, mask)))

    # -- the whole window, as the model says

    def show(self, values, form=None):
        """The sample now holds `values`, of the wider form `form` (FORMS) when given: the
        strip (the frames in its view) and the stereo field show them; of wider values, the
        strip their top 16 bits and the stereo field their 16-bit copy that is heard."""
        first, end = self.state.view or (0, len(values))
        self.form = form
        self.held = np.asarray(values)
        self.floats = np.asarray(values, dtype=np.float32) if form == "float" else None
        if form is None:
            self.picture = self.expect.picture(values[first:end])
        else:
            self.picture = self.expect.picture_wide(form, values[first:end])
            values = self.expect.heard(form, values)
        self.values = np.asarray(values, dtype=np.uint16).reshape(-1, 2)
        self._values_raw = self.expect.raw(self.values)

    def played(self, frames, values=None):
        """The frames (first, end) were heard whole: a play to their end, or a loop gone round
        at least once. The level meters' clip marks light for each channel whose values there
        reach full scale (clipping_channels): the sample's own at its precision, or `values` of
        the same form heard in their place (a preview's twist)."""
        first, end = frames
        held = self.held if values is None else np.asarray(values)
        lit = clipping_channels(self.form, held[first:end])
        self.state.clips = tuple(bool(a or b) for a, b in zip(self.state.clips, lit))

    def field_frames(self):
        """The frames the stereo field shows while nothing plays: the selection's, or all."""
        first, end = self.state.selected_frames()
        return (first, end) if end > first else (0, len(self.values))

    def field_shown(self):
        """What the stereo field panel should show (see dialog.field_command), or None when
        the sample's data are not known (then neither is the strip)."""
        if self.picture is None:
            return None
        if self.values is None:
            raise HarnessError("the strip's picture is known but not the data it shows: "
                               "set both with show(values)")
        return (self._values_raw,) + self.field_frames()

    def expected_window(self):
        base = dialog.expected_window(self.s.renderer, self.state, self.picture, self.field_shown())
        if self.floats is not None and self.picture is not None:
            # The stereo field of a float sample: drawn from the 16-bit copy, but its peaks
            # are those of the floats themselves, beyond full scale too.
            x, y = dialog.FIELD[0] + FIELD_PEAKS_AT[0], dialog.FIELD[1] + FIELD_PEAKS_AT[1]
            base[y:y + FONT_HEIGHT, x:dialog.FIELD[0] + dialog.FIELD[2]] = 255
            self.font.paint(base, x, y, self.float_peaks_text())
        return status_expected(self.s.renderer, base, self.status)

    def float_peaks_text(self):
        """The stereo field's peaks of a float sample's frames that it shows: each channel's
        largest magnitude (not-a-number passed over) in dB of full scale, one decimal, with
        its sign above 0 dB."""
        first, end = self.field_frames()
        shown = []
        for channel in (0, 1):
            part = np.abs(self.floats[first:end, channel].astype(np.float64))
            part = part[~np.isnan(part)]
            peak = float(part.max()) if len(part) else 0.0
            if peak == 0:
                shown.append("-inf")
                continue
            dbfs = 20.0 * math.log10(peak)
            text = ("%+.1f" if dbfs > 0 else "%.1f") % dbfs
            shown.append("0.0" if text in ("-0.0", "+0.0") else text)
        return "peak L %s dB  R %s dB" % tuple(shown)

    def mask(self):
        """The whole window but the pointer's resting place; the strip only when its picture
        is known; the status line only as far as its expected text goes when the rest of it is
        open (status_open)."""
        mask = dialog.window_mask(with_view=self.picture is not None,
                                  with_field=self.picture is not None)
        if self.state.play_label == "stop":
            # While a voice plays the play head moves over the strip, the position field counts
            # and the stereo field and the level meters follow what is heard: none holds still
            # for a picture.
            for x, y, w, h in (dialog.VIEW, dialog.FIELD, dialog.METERS):
                mask[y:y + h, x:x + w] = False
            f = dialog.BY_NAME["position field"]
            mask[f.y:f.y + FONT_HEIGHT, f.x:f.x + 8 * 18] = False
        if self.status_open:
            x, y, w, h = STATUS_ROW
            mask[y:y + h, STATUS_TEXT_AT[0] + 8 * len(self.status):x + w] = False
        return mask

    def see(self, what, timeout=None, mask=None):
        """Parks the pointer, then waits until the window shows exactly what the model says
        (where `mask` holds, by default the whole window); returns the window."""
        self.park()
        mask = self.mask() if mask is None else mask & self.mask()
        return self.wait_picture(self.expected_window(), mask, what, timeout)

    # -- the parts of the window that a step changes

    def status_box(self):
        x, y, w, h = STATUS_ROW
        return (x, y, x + w - 1, y + h - 1)

    def status_pixels(self, text):
        """The status line saying `text`: white, the text at its place."""
        x, y, w, h = STATUS_ROW
        return self.font.paint(np.full((h, w, 3), 255, dtype=np.uint8),
                               STATUS_TEXT_AT[0] - x, STATUS_TEXT_AT[1] - y, text)

    def wait_status(self, text, timeout=None):
        """Waits until the status line says exactly `text`."""
        self.wait_pixels(self.status_box(), self.status_pixels(text), "the status %r" % text,
                         timeout)

    def wait_play_label(self, label, what, timeout=None):
        box, pixels = self.panel.play_button(label)
        self.wait_pixels(box, pixels, what, timeout)

    def wait_controls(self, state, what, timeout=None):
        """Waits until the dialog's controls (not the strip) show `state`, as a dialog opened
        anew draws them: no control has the focus."""
        self.wait_pixels(CONTROLS_BOX, self.panel.draw(state), what, timeout)

    # -- pointer and keys (window coordinates)

    def _screen(self, x, y):
        return self.s._to_screen(x, y)

    def _park_moves(self):
        px, py = self._screen(*PARK)
        return ["mousemove", "--sync", px + 7, py + 5, "sleep", ACTION_PAUSE,
                "mousemove", "--sync", px, py]

    def park(self):
        """Moves the pointer to its resting place, inside the window on no control, and waits
        until the window shows it there; returns the window."""
        return self.move_until(PARK, self.pointer_problem, "the pointer parked")

    def parked(self):
        """Parks the pointer again unless the window shows it parked already."""
        if self.pointer_problem() is not None:
            self.park()

    def pointer_problem(self, image=None):
        """None if the window (`image`, else read now) shows the library's pointer at its
        resting place; else what is wrong. At a larger scale the library draws no pointer into
        the window: nothing is to be seen, and nothing is wrong."""
        if self.s.scale > 1:
            return None
        x0, y0, x1, y1 = PARK_CORNER
        corner = self.grab(PARK_CORNER) if image is None else image[y0:y1 + 1, x0:x1 + 1]
        return None if np.array_equal(corner, POINTER_CORNER) else "the pointer is not shown parked"

    def move_until(self, point, problem, what, tries=3, again_after=1.0):
        """Moves the pointer onto `point` (window coordinates), approached from beside it,
        until the window shows what it should (problem(image) is None); returns that window.
        The library can miss the pointer's moves (just after the start, or on a busy machine):
        when the window does not show it within `again_after` seconds, the pointer goes
        farther away and comes back; the last try waits as long as any step."""
        for attempt in range(tries):
            if attempt:
                self.s.move(point[0] - 30, point[1] - 30)
            self.hover(*point)
            if attempt == tries - 1:
                return self.wait_for(problem, what=what)
            deadline = time.monotonic() + again_after
            while time.monotonic() < deadline:
                image = self.grab()
                if problem(image) is None:
                    return image
                time.sleep(0.02)

    def hover(self, x, y):
        """Moves the pointer onto a window point, approached from beside it, and leaves it there."""
        sx, sy = self._screen(x, y)
        self.s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                       "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE)

    def click(self, *points, hold=0.1, then_keys=(), button=1):
        """Presses at window points, one after the other, each approached from beside it and
        held `hold` seconds (with the mouse button `button`: 1 the left, 3 the right); then,
        with the pointer still on the last point, `then_keys` (the library gives the keyboard
        to the control under the pointer); then the pointer is parked."""
        args = []
        for x, y in points:
            sx, sy = self._screen(x, y)
            args += ["mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                     "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE,
                     "mousedown", str(button), "sleep", hold, "mouseup", str(button),
                     "sleep", ACTION_PAUSE]
        if then_keys:
            args += ["sleep", KEYS_AFTER_CLICK, "key", "--delay", "20", *then_keys,
                     "sleep", ACTION_PAUSE]
        self.s.xdotool(*args, *self._park_moves())

    def press(self, name, while_held=None):
        """A click on the control `name`; with while_held, that runs while the button is still
        down."""
        if while_held is None:
            self.click(dialog.centre(name))
        else:
            self.s.press(*dialog.centre(name), while_held=while_held)
            self.park()

    def drag(self, points, while_held=None, step_pause=0.04, end_pause=DRAG_HOLD):
        """Button down on the first point (held still a moment), through the others, a pause,
        button up; with while_held, that runs before the button goes up. The pointer is then
        parked."""
        if while_held is not None:
            self.s.drag(points, end_pause=end_pause, while_held=while_held)
            self.park()
            return
        sx, sy = self._screen(*points[0])
        args = ["mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE, "mousedown", "1",
                "sleep", DRAG_HOLD]
        for x, y in points[1:]:
            args += ["mousemove", "--sync", *self._screen(x, y), "sleep", step_pause]
        args += ["sleep", end_pause, "mouseup", "1", "sleep", ACTION_PAUSE]
        self.s.xdotool(*args, *self._park_moves())

    def shift_click(self, column):
        """A click on the strip at view column `column` with Shift held; then the pointer is
        parked."""
        sx, sy = self._screen(dialog.view_x(column), dialog.BAND_FROM_MIDDLE)
        self.s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                       "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE,
                       "keydown", "shift", "sleep", ACTION_PAUSE, "mousedown", "1", "sleep", 0.1,
                       "mouseup", "1", "sleep", ACTION_PAUSE, "keyup", "shift", *self._park_moves())

    def double_click(self, x, y):
        """Two clicks in quick succession at a window point; then the pointer is parked."""
        sx, sy = self._screen(x, y)
        self.s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                       "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE,
                       # Each press held a moment, as a hand holds it: the library looks at
                       # the button every 20 ms and waits 200 ms for the second press.
                       "mousedown", "1", "sleep", 0.06, "mouseup", "1", "sleep", 0.06,
                       "mousedown", "1", "sleep", 0.06, "mouseup", "1", "sleep", ACTION_PAUSE,
                       *self._park_moves())

    def wheel(self, column, notches, held=None):
        """Turns the wheel over the strip at view column `column` (the X server's buttons 4
        and 5), `notches` up (positive) or down, with the modifier `held` ("ctrl", "shift") held
        down throughout; then the pointer is parked."""
        sx, sy = self._screen(dialog.view_x(column), dialog.BAND_FROM_MIDDLE)
        args = ["mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE]
        if held:
            args += ["keydown", held, "sleep", ACTION_PAUSE]
        for _ in range(abs(notches)):
            args += ["click", "4" if notches > 0 else "5", "sleep", ACTION_PAUSE]
        if held:
            args += ["sleep", WHEEL_HOLD, "keyup", held]
        self.s.xdotool(*args, *self._park_moves())

    def key(self, *strokes):
        """Key strokes ("space", "ctrl+o") to the window under the pointer, which rests in it."""
        for stroke in strokes:
            self.x.key(stroke)

    # -- texts anywhere: message boxes, the selector

    def wait_text(self, text, box=None, timeout=None, what=None, inverted=False):
        """Waits until `text` shows (inside `box`, if given; with `inverted`, white on black);
        returns where it lies and the window."""
        found = []

        def check(image):
            found[:] = self.text.find(image, text, box, inverted)
            return None if found else "%r is not on screen" % text

        image = self.wait_for(check, timeout=timeout, what=what or repr(text))
        return list(found), image

    def _rows_at(self, image, rows):
        """Where the first of `rows` lies when each next one is LINE_PITCH rows lower, centred
        on the same middle ("" for a row not looked at), inside MESSAGE_BOX; or None."""
        for x, y in self.text.find(image, rows[0], MESSAGE_BOX):
            middle2 = 2 * x + 8 * len(rows[0])  # twice the middle, kept whole
            if all(self.text.find(image, line, (
                    (middle2 - 8 * len(line)) // 2 - 4, y + row * LINE_PITCH,
                    (middle2 + 8 * len(line)) // 2 + 4, y + row * LINE_PITCH + FONT_HEIGHT - 1))
                   for row, line in enumerate(rows) if row and line):
                return x, y
        return None

    def message_box(self, texts=(), key=None, button=None, rows=(), what=None, timeout=None):
        """Waits for a message box: each of `texts` somewhere on the window, `rows` one under
        the other centred on one middle, and, if given, one button labelled `button` under
        them. Then answers it: with `key`, or else with a click on `button`, or else with
        Return. A box that keeps showing something else is answered with `key` all the same,
        so that the steps after it can go on, and reported with the window kept."""
        what = what or "the message %r" % (list(texts) + list(rows),)
        found = {}

        def check(image):
            below = MESSAGE_BOX[1]
            for text in texts:
                spots = self.text.find(image, text)
                if not spots:
                    return "%r is not on screen" % text
                below = spots[0][1] + FONT_HEIGHT
            if rows:
                spot = self._rows_at(image, rows)
                if spot is None:
                    return "the rows %r are not on screen" % (list(rows),)
                below = spot[1] + LINE_PITCH * (len(rows) - 1) + FONT_HEIGHT
            if button is not None:
                spots = self.text.find(image, button, (0, below, WINDOW_BOX[2],
                                                       min(below + 60, WINDOW_BOX[3])))
                if len(spots) != 1:
                    return "%d buttons %r under the message" % (len(spots), button)
                found["button"] = spots[0]
            return None

        try:
            self.wait_for(check, timeout=timeout, what=what)
        except HarnessError:
            if key is not None:
                self.key(key)
            raise
        if key is not None:
            self.key(key)
        elif button is not None:
            bx, by = found["button"]
            self.click((bx + 4 * len(button), by + FONT_HEIGHT // 2))
        else:
            self.key("Return")

    # The library's file selector, 200 pixels wide around its centred title, shows the last
    # FIELD_CHARS characters of its path, then the cursor (a block 8 wide over the text's 8
    # rows and the row of space above and below them), in a field whose
    # text starts FIELD_FROM_MIDDLE pixels left of the middle, FIELD_BELOW_TITLE rows under
    # the title's top row.
    FIELD_CHARS = 21
    FIELD_FROM_MIDDLE = 89
    FIELD_BELOW_TITLE = 33

    def help_page(self, number):
        """Waits for page `number` (1 ..) of the help: its heading, and "page N of M" right of
        it on the heading's row; returns where the heading lies and the window."""
        heading = HELP_HEADINGS[number - 1]
        label = "page %d of %d" % (number, len(HELP_HEADINGS))
        spot = []

        def check(image):
            for x, y in self.text.find(image, heading):
                if any(ly == y and lx > x for lx, ly in self.text.find(image, label)):
                    spot[:] = [(x, y)]
                    return None
            return "the help's page %d (%s) is not on screen" % (number, heading)

        image = self.wait_for(check, what="the help's page %d, %s" % (number, heading))
        return spot[0], image

    def read_help(self, texts):
        """In the help that is opening: turns its pages with PgDn, each seen with its heading,
        until each of `texts` was seen on one of them, then closes it with Return; the test
        fails if a text is on none of its pages."""
        left = list(texts)
        for number in range(1, len(HELP_HEADINGS) + 1):
            _, image = self.help_page(number)
            left = [t for t in left if not self.text.find(image, t)]
            if not left or number == len(HELP_HEADINGS):
                break
            self.key("Next")
        self.key("Return")
        self.t.assertEqual(left, [], "texts that no page of the help shows")

    def selector(self, title):
        """Waits for the file selector with its title; returns where its path text starts."""
        spots, _ = self.wait_text(title, box=SELECTOR_TITLE_BOX,
                                  what="the file selector %r" % title)
        x, y = spots[0]
        self.field_at = (x + 4 * len(title) - self.FIELD_FROM_MIDDLE, y + self.FIELD_BELOW_TITLE)
        return self.field_at

    def field_problem(self, image, field, path):
        """None if the path field shows exactly the end of `path` followed by the cursor."""
        x, y = field
        shown = path[-self.FIELD_CHARS:]
        row = np.all(image[y:y + FONT_HEIGHT, x - 8:x + 8 * (self.FIELD_CHARS + 1)] == 0, axis=2)
        cursor = 8 + 8 * len(shown)
        if not row[:, cursor:cursor + 8].all() or row[:, :8].any() or row[:, cursor + 8:].any():
            return "no cursor right after %d characters in the path field" % len(shown)
        if shown and self.text.find(image, shown, (x, y, x + 8 * len(shown) - 1,
                                                   y + FONT_HEIGHT - 1)) != [(x, y)]:
            return "the path field does not show %r" % shown
        return None

    def wait_field(self, field, path, what, timeout=5.0):
        return self.wait_for(lambda img: self.field_problem(img, field, path),
                             timeout=timeout, what=what)

    def type_path(self, path, enter=True):
        """In the open selector (see selector): the path field cut back to what it shares with
        `path` (all of it, when what it holds is not known), seen so, the rest typed and seen,
        then Return."""
        if len(path) > SELECTOR_FIELD_CHARS:
            raise HarnessError("the selector's field takes at most %d typed characters, not %d"
                               % (SELECTOR_FIELD_CHARS, len(path)))
        keep, erase = 0, PATH_BUFFER + 8
        if self.field is not None:
            folder = os.path.dirname(path) + "/"
            keep = len(folder) if self.field.startswith(folder) else 0
            erase = len(self.field) - keep
        self.s.xdotool("key", "--delay", "4", "End", *(["BackSpace"] * erase))
        try:
            self.wait_field(self.field_at, path[:keep], "the path field cut back to %d "
                            "characters" % keep, timeout=None if self.field is None else 2.0)
        except HarnessError:
            if self.field is None:
                raise
            # It held something else than was thought: all of it goes.
            keep = 0
            self.s.xdotool("key", "--delay", "4", "End", *(["BackSpace"] * (PATH_BUFFER + 8)))
            self.wait_field(self.field_at, "", "an empty path field")
        self.s.xdotool("type", "--delay", "4", path[keep:])
        self.wait_field(self.field_at, path, "the typed path")
        if enter:
            self.key("Return")
        self.field = path

    def choose_file(self, title, path):
        """In the file selector that is opening: `path` typed, and Return."""
        self.selector(title)
        self.type_path(path)

    # -- the dialog's controls

    def drop_focus(self):
        """A click leaves the keyboard focus (a dotted frame) on the control. Esc closes the
        dialog, which opens again at once with no focus; waits until it has."""
        self.key("Escape")
        self.see("the dialog opened again without the focus")

    def choose_options(self, options, check=True):
        """Clicks the radio buttons and sets the rotations slider to the options. With check,
        each is seen on screen before the next; without, the radio buttons and the slider are
        clicked in one go (the slider where rotation_spot found each value) and the next look
        at the dialog shows them."""
        radios = [r for r in options.radios() if r not in self.state.selected]
        value = options.rotations - 1
        if not check:
            spots = [dialog.radio_spot(r) for r in radios]
            if value != self.state.sliders["rotations"]:
                spots.append(self.rotation_spot(value))
                self.state.sliders = dict(self.state.sliders, rotations=value)
            for radio in radios:
                self.state = self.state.choose(radio)
            if spots:
                self.click(*spots)
            return
        for radio in radios:
            self.click(dialog.radio_spot(radio))
            self.state = self.state.choose(radio)
        if radios:
            self.drop_focus()
        if self.state.sliders["rotations"] != value:
            self.set_slider("rotations", value)

    def rotation_spot(self, value):
        """Where a click on the rotations slider's track sets `value`: found for every value
        at the first call, from the top value down, by the slider's drawing (Esc opens the
        dialog anew, without the focus that the click gave the slider); the slider is left at
        0."""
        if self._rotation_spots is None:
            c = dialog.BY_NAME["rotations"]
            top = dialog.SLIDER_MAX["rotations"]
            spots = {}
            for v in range(top, -1, -1):
                x = c.x + (c.w - 1) * v // top
                for _ in range(8):
                    self.click((x, c.y + c.h // 2))
                    self.key("Escape")
                    shown = slider_value(self.s.renderer, self.wait_steady(settle=0.15),
                                         "rotations")
                    if shown == v or shown is None:
                        break
                    x += 2 if shown < v else -2
                self.t.assertEqual(shown, v, "a click on the rotations slider did not set %d" % v)
                spots[v] = (x, c.y + c.h // 2)
            self._rotation_spots = spots
            self.state.sliders = dict(self.state.sliders, rotations=0)
        return self._rotation_spots[value]

    def slider_shows(self, name, pointer=None):
        """The slider's value on screen. Neighbouring values of the position slider can share
        a drawing; the position field, which shows the time at the slider's frame, tells them
        apart once a sample is loaded."""
        image = self.wait_steady()
        values = slider_values(self.s.renderer, image, name, pointer)
        if name == "position" and self.length is not None and len(values) > 1:
            spot = dialog.BY_NAME["position field"]
            values = [v for v in values if self.text.find(
                image, field_time(frame_of_column(self.length, v), self.rate).strip(),
                (spot.x, spot.y, spot.x + 200, spot.y + FONT_HEIGHT - 1)) == [(spot.x, spot.y)]]
        self.t.assertLessEqual(len(values), 1, "the %s slider could show %s" % (name, values))
        return values[0] if values else None

    def set_slider(self, name, value, near=0):
        """Clicks the slider's track where the stock slider puts `value`. The slider must then
        show the value, or with `near` one at most that far from it: the position slider has
        700 steps on fewer pixels, so some values lie under no pixel of its track (and its
        arrow keys skip them too). Returns the value shown."""
        c = dialog.BY_NAME[name]
        top = dialog.SLIDER_MAX[name]
        x = c.x + (c.w - 1) * value // top
        shown = None
        for _ in range(4):
            self.click((x, c.y + c.h // 2))
            shown = self.slider_shows(name)
            if shown is None or abs(shown - value) <= near:
                break
            x += max(1, abs(value - shown) * c.w // (2 * top)) * (1 if shown < value else -1)
        self.t.assertTrue(shown is not None and abs(shown - value) <= near,
                          "the %s slider shows %s, not %d" % (name, shown, value))
        self.state.sliders = dict(self.state.sliders, **{name: shown})
        if name == "position" and self.length is not None:
            self.state.fields = (self.state.fields[:2] + (
                field_time(frame_of_column(self.length, shown), self.rate),)
                + self.state.fields[3:])
        self.drop_focus()
        return shown

    def select(self, start, stop, check=True):
        """Drags across the strip from column start to column stop (either way round; columns
        outside 0..700 lie beside the strip, and the range stops at its edge); with check,
        waits until the window shows the range."""
        y = dialog.BAND_FROM_MIDDLE
        a, b = dialog.view_x(start), dialog.view_x(stop)
        count = max(1, -(-abs(b - a) // 40))
        if a == b:
            self.click((a, y))
        else:
            self.drag([(a + (b - a) * i // count, y) for i in range(count + 1)])

        def inside(column):
            return min(max(column, 0), dialog.VIEW_COLUMNS)

        state = self.state
        gripped = state.gripped_end(inside(start)) if state.sample and a != b else None
        if gripped is not None:
            # The end pressed moves to the frame of the release; the other stays on its frame.
            length = state.sample[0]
            kept = state.selected_frames()[1 if gripped == "first" else 0]
            at = dialog.even(frame_of_column(length, inside(stop), state.view))
            self.state = state.select_frames((min(at, kept), max(at, kept)))
        else:
            self.state = state.select(inside(min(start, stop)), inside(max(start, stop)))
        if a == b and state.sample:
            self.clicked(start)
        if check:
            self.see("the range %d..%d" % (self.state.start, self.state.stop))

    def clicked(self, column):
        """A click on the strip at view column `column`: play starts at its frame, which this
        returns; the slider goes to the column of the whole sample that holds it."""
        length, rate = self.state.sample
        frame = frame_of_column(length, column, self.state.view)
        self.state.sliders = dict(self.state.sliders, position=column_at_frame(length, frame))
        if self.state.play_label == "play":
            self.state.fields = self.state.fields[:2] + (field_time(frame, rate),) + self.state.fields[3:]
        return frame

    # -- commands

    def open_command(self, name, via):
        """Runs a command by its button or by its key."""
        if via == "button":
            self.press(name)
        else:
            self.key(via)

    def load(self, name, values=None, rate=44100, via="button", check_dump=True, kind=None,
             form=None):
        """Loads self.path(name) through the selector; `values`: the file's data, when it is
        accepted, held in `form` (see accepted). Updates the model (fields, picture, status)
        and waits for the dump (of the 16-bit copy that is heard, for a wider form)."""
        path = self.path(name)
        self.out.read_new()  # what follows is the load's
        self.open_command("load", via)
        self.choose_file("Load a sample", path)
        if values is not None:
            self.accepted(name, values, rate, kind, form)
            if check_dump:
                self.out.wait_for(dump_text(self.values), "the dump of " + name)
        return path

    def accepted(self, name, values, rate, kind=None, form=None):
        """The file `name` was accepted with `values`, of the wider form `form` (FORMS) or
        else 16-bit program values. `kind`: what the status line names the file, as for any
        file but a 16-bit stereo WAV ("24-bit WAV", "MP3"), or None for that."""
        self.length, self.rate = len(values), rate
        self.state.sample = (len(values), rate)
        self.state.view = None
        # The whole new sample in view, the last drag's columns over it, whatever view the drag
        # was made in and whatever view shows now.
        self.state.selection = None
        self.state.start, self.state.stop = self.state.drag_cols
        self.state.drag_view = None
        self.show(values, form)
        self.state.fields = (self.state.fields[0], self.state.fields[1],
                             field_time(frame_of_column(len(values),
                                                        self.state.sliders["position"]), rate),
                             field_time(len(values), rate))
        self.state.play_label = "play"
        self.say("Loaded %s: %s%d Hz, %s" % (name, kind + ", " if kind else "", rate,
                                             format_time(len(values), rate)))

    def save(self, name, via="button", typed=None, overwrite=None, instead=None):
        """Saves through the selector under self.path(typed or name). overwrite: None when the
        file is new, else how the question whether to overwrite it is answered: the button
        "Yes" or "No", or the key "Return" (which keeps the file). Keeping it leads back to the
        selector, where `instead` names another file to save under, or None to cancel there
        with Esc."""
        self.open_command("save", via)
        self.choose_file("Save the sample", self.path(typed or name))
        if overwrite is not None:
            question = [name, "exists already. Overwrite it?"]
            if overwrite == "Return":
                self.message_box(rows=question, key="Return")
            else:
                self.message_box(rows=question, button=overwrite)
            if overwrite != "Yes":
                field = self.selector("Save the sample")
                self.wait_field(field, self.path(typed or name), "the selector again")
                if instead is None:
                    self.key("Escape")
                    return
                self.type_path(self.path(instead))
                name = instead
        self.say("Saved " + name)

    def save_and_read(self, name):
        """Saves under the new name `name`, waits for the window after it and for the file;
        returns the values the file holds."""
        self.save(name)
        self.see("the status after saving " + name)
        self.wait_file(self.path(name))
        return read_wav(self.path(name)).values

    def options(self):
        """The twist's options as the dialog holds them."""
        chosen = self.state.selected
        return Options("0-360" in chosen, "right" in chosen, "linear" in chosen,
                       self.state.sliders["rotations"] + 1,
                       dialog.FADE_MS[self.state.sliders["fade"]], "keep under full scale" in chosen)

    def twist(self, values, rate, via="button", form=None):
        """Presses "Do the Twist" (or its key) on a non-empty selection of `values` (of the
        wider form `form`, when given); returns the values the sample should now hold, the
        frames of the range and the clipped count."""
        options = self.options()
        if form is None and (options.fade_ms or options.fit):
            guard(self.state.view is None, "a twist with fade edges of a zoomed view")
            twisted, (first, end), clipped, _, _ = self.expect.twist_edged(
                values, self.state.start, self.state.stop, options, rate)
        elif form is None:
            twisted, (first, end), clipped = self.expect.twist(values, self.state.start,
                                                               self.state.stop, options,
                                                               self.state.view)
        else:
            twisted, (first, end), clipped = self.expect.twist_wide(
                form, values, self.state.start, self.state.stop, self.options(), self.state.view)
        guard(first < end, "the selection %d..%d covers no frames"
              % (self.state.start, self.state.stop))
        self.open_command("Do the Twist", via)
        self.show(twisted, form)
        self.say(twisted_status(first, end, clipped, rate))
        return twisted, (first, end), clipped

    def wait_file(self, path, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise HarnessError("%s was not written" % path)
            time.sleep(0.05)

    # -- the process

    def rss_kib(self):
        """The program's resident memory (VmRSS), in KiB."""
        with open("/proc/%d/status" % self.s.app.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise HarnessError("no VmRSS for the program")

    def children(self):
        """The program's child processes that exist now: (pid, state, command) each."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue  # it ended meanwhile
            command = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) == self.s.app.pid:
                found.append((int(entry), fields[0], command))
        return found


def twisted_status(first, end, clipped, rate):
    """The status line after a twist of frames first..end that clipped `clipped` values."""
    return "Twisted %s to %s: %d %s" % (format_time(first, rate), format_time(end, rate), clipped,
                                        "value clipped" if clipped == 1 else "values clipped")


class Stdout:
    """The program's standard output, read on from where it was last read."""

    def __init__(self, session):
        self.path = os.path.join(session.dir, "program.stdout")
        self.offset = 0

    def read_new(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        return data.decode("utf-8", "replace")

    def wait_for(self, expected, what, timeout=10.0):
        """Waits until the output that follows what was read before is `expected`."""
        got = ""
        deadline = time.monotonic() + timeout
        while True:
            got += self.read_new()
            if len(got) >= len(expected) or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        if got != expected:
            raise AssertionError("%s: the program printed %r, not %r"
                                 % (what, got[:300], expected[:300]))


def with_address_sanitizer(program):
    """Whether the program was built with AddressSanitizer (its runtime's entry point is named
    in the executable, whether the runtime is linked in or loaded)."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def guard(condition, what):
    """A check of the test's own making - a fixture, a table of cases, the reference tool -
    rather than of the program: when it does not hold, the test fails labelled as a guard."""
    if not condition:
        raise HarnessError("guard: " + what)


class E2ECase(unittest.TestCase):
    """A test case with the program and the tools named on the command line."""

    PROGRAM = None
    RENDER_TOOL = None

    def assert_played(self, session, recording, values, what, first=0, **expected):
        """The recording is a play of `values` from frame `first` on, as playback_problem
        holds it (`expected`: count, more_than, fewer_than); if not, it is kept as a WAV
        beside the session's files. Returns what heard found."""
        got = heard(recording, values)
        problem = playback_problem(got, first, **expected)
        print("%s: heard from frame %d, %d frames, gains %.4f, %.4f, residual %.2f, %d dropped, "
              "%d slipped, %d in gaps" % ((what, got.first, got.count) + got.gains
                                       + (got.residual, got.dropped, got.slipped, got.gaps)),
              file=sys.stderr)
        if problem:
            path = os.path.join(session.dir, "recording-%d.wav" % time.monotonic_ns())
            write_wav(path, recording)
            problem += "; the recording is kept in " + path
        self.assertIsNone(problem, what + ": " + str(problem))
        return got


# ---------------------------------------------------------------------------------------------
# Sound: the one judge of what a recording holds of the data played


def fixture_sound(frames, seed, low=1500, high=20000):
    """Noise-like program values whose centred size lies between low and high: never near
    silence, so every frame played shows in the recording, and never periodic, so a
    recording aligns with one place in the data only."""
    rng = np.random.default_rng(seed)
    size = rng.integers(low, high, size=(frames, 2))
    sign = rng.choice([-1, 1], size=(frames, 2))
    return (32768 + size * sign).astype(np.uint16)


def locate(recording, values):
    """Where the data sits in the recording: the lag L (recording frame L + f holds data frame
    f) with the strongest cross-correlation of the left channels."""
    rec = recording[:, 0].astype(np.float64)
    ref = at_level(values)[:, 0].astype(np.float64)
    n = 1
    while n < len(rec) + len(ref):
        n *= 2
    corr = np.fft.irfft(np.fft.rfft(rec, n) * np.conj(np.fft.rfft(ref, n)), n)
    lags = np.concatenate([np.arange(0, len(rec)), np.arange(-len(ref) + 1, 0)])
    valid = np.concatenate([corr[:len(rec)], corr[n - len(ref) + 1:]])
    best = int(np.argmax(valid))
    return int(lags[best])


# The program plays a voice at the file's own level. The library's mixer pans a voice a hair
# off the middle and rounds down: the left channel comes out at 0.996, the right at 1.000.
MIX_GAIN = 1.0
GAIN_RANGE = (0.98, 1.02)  # what a user hears as the file's level
# How a recording is held against the data:
SILENT_LSB = 2      # a recording frame this near zero in both channels is silence
MATCH_LSB = 8       # a recording frame this near a data frame's place on the fitted lines holds it
HEARD_LSB = 1.5     # how near the fitted lines every frame heard must lie
# With the program slowed down (a sanitizer build on a busy machine) the sound path can fall
# behind: a block of about a thousand frames is then lost to silence (a dropout), or comes
# late after silence, and a stretch of the recording can lie a frame or two off.
SLIP_REACH = 2      # frames a stretch of the recording may lie off its place
MAX_DROPPED = 0.10  # of the frames played, the most that dropouts may silence
NEAR_LEVEL = max(abs(g - MIX_GAIN) for g in GAIN_RANGE)  # to find the frames to fit lines on
MIN_FIT = 100       # frames near the file's level needed to fit the lines


@dataclasses.dataclass
class Heard:
    """What a recording holds of some data (see heard)."""
    lag: int             # recording frame lag + f holds data frame f, at the first frame heard
    first: int           # the first data frame heard (-1: none)
    count: int           # data frames played in a row from `first` on, up to the last one heard:
    #                      each heard in order, or lost to silence where it belonged
    gains: tuple         # each channel's gain, recording against data (a fitted line each)
    residual: float      # the largest distance of a frame played from its channel's line, LSB
    silent_before: bool  # nothing but silence in the recording before the first frame heard
    sound_after: int     # recording frames with sound after the last frame played
    dropped: int         # frames played that a dropout silenced
    slipped: int         # frames played that lie off the first frame's lag (a slip, or late)
    gaps: int            # frames of silence among the frames played that took no data's place
    played_until: int    # the recording frame after the last frame played (0: none played)


def _runs(mask):
    """(start, end) of each run of True."""
    edges = np.diff(np.concatenate([[0], mask.astype(np.int8), [0]]))
    return zip(np.nonzero(edges == 1)[0].tolist(), np.nonzero(edges == -1)[0].tolist())


def _nearest(rec, data, frames, lag, shifts, line):
    """For recording frames `frames` held at `lag` give or take `shifts`: the shift whose data
    frame lies nearest to the frame on `line` (gains and offsets per channel, applied to the
    data) and that distance (the larger of the channels'; inf where no data frame is there)."""
    f = frames[None, :] - lag - shifts[:, None]
    there = (f >= 0) & (f < len(data))
    d = data[np.clip(f, 0, len(data) - 1)]
    gains, offsets = line
    dist = np.max(np.abs(rec[frames][None] - (d * gains + offsets)), axis=2)
    dist[~there] = np.inf
    best = np.argmin(dist, axis=0)
    return shifts[best], dist[best, np.arange(len(frames))]


def heard(recording, values):
    """What the recording (N x 2 signed) holds of `values` (program values, or what a wider play
    sends, see at_level). The data is found
    by cross-correlation; each stretch of sound between silences is then placed on its own
    (it may come late, after a silence) and each of its frames looked for within SLIP_REACH
    frames of its place. Each channel gets a line fitted to the frames near the file's level;
    a frame is heard where it lies within MATCH_LSB of it. From the first frame heard on, the
    data is followed for as long as each next frame is heard, in order, or is silence where
    it belonged (a dropout), and no other sound comes between."""
    recording = np.asarray(recording)
    rec = recording.astype(np.float64)
    loud = np.any(np.abs(rec) > SILENT_LSB, axis=1)
    if len(values) == 0 or not loud.any():
        return Heard(0, -1, 0, (0.0, 0.0), float("inf"), True, 0, 0, 0, 0, 0)
    lag = locate(recording, values)
    sound = np.nonzero(loud)[0]
    reach = int(np.count_nonzero(~loud[sound[0]:sound[-1] + 1])) + SLIP_REACH
    # Only the data the recording can hold: frames lo..hi.
    lo = max(0, -lag - reach)
    hi = min(len(values), len(rec) - lag + reach)
    nothing = Heard(lag, -1, 0, (0.0, 0.0), float("inf"), False, int(loud.sum()), 0, 0, 0, 0)
    if lo >= hi:
        return nothing
    data = at_level(values[lo:hi]).astype(np.float64)
    lag += lo  # from here on, data frame f is values[lo + f]
    level = (np.full(2, MIX_GAIN), np.zeros(2))

    # Each stretch of sound: the lag within `reach` of the whole's that most of a few hundred
    # of its frames, spread over it, fit at the file's level; then each frame's own shift
    # within SLIP_REACH.
    place = np.zeros(len(rec), dtype=np.int64)   # the stretch's lag at each frame
    placed = np.zeros(len(rec), dtype=bool)
    shifts = np.arange(-SLIP_REACH, SLIP_REACH + 1)
    for a, b in _runs(loud):
        probe = np.unique(np.linspace(a, b - 1, min(b - a, 256)).astype(np.int64))
        offsets = np.arange(-reach, reach + 1)
        best, score = None, 0
        for part in np.array_split(offsets, max(1, len(offsets) * len(probe) // 500000)):
            f = probe[None, :] - lag - part[:, None]
            there = (f >= 0) & (f < len(data))
            d = data[np.clip(f, 0, len(data) - 1)]
            near = there & np.all(np.abs(rec[probe][None] - MIX_GAIN * d)
                                  <= SILENT_LSB + NEAR_LEVEL * np.abs(d), axis=2)
            hits = near.sum(axis=1)
            if hits.max() > score:
                best, score = lag + int(part[np.argmax(hits)]), int(hits.max())
        if best is not None:
            place[a:b] = best
            placed[a:b] = True
    frames = np.nonzero(placed)[0]
    if len(frames) == 0:
        return nothing
    # The lines, fitted on the frames near the file's level.
    shift, dist = _nearest(rec, data, frames, place[frames], shifts, level)
    data_frame = frames - place[frames] - shift
    size = np.max(np.abs(data[np.clip(data_frame, 0, len(data) - 1)]), axis=1)
    near = dist <= SILENT_LSB + NEAR_LEVEL * size
    if near.sum() < MIN_FIT:
        return nothing
    fits = []
    for ch in (0, 1):
        x = data[data_frame[near], ch]
        a = np.column_stack([x, np.ones(len(x))])
        (g, o), *_ = np.linalg.lstsq(a, rec[frames[near], ch], rcond=None)
        fits.append((g, o))
    line = (np.array([g for g, _ in fits]), np.array([o for _, o in fits]))
    shift, dist = _nearest(rec, data, frames, place[frames], shifts, line)
    heard_at = np.full(len(rec), -1, dtype=np.int64)  # the data frame each recording frame holds
    matched = dist <= MATCH_LSB
    heard_at[frames[matched]] = (frames - place[frames] - shift)[matched]
    distance = np.full(len(rec), np.inf)
    distance[frames] = dist
    if not matched.any():
        return nothing

    # Along the recording from the first frame heard: sound that is no frame heard, or a
    # frame heard out of order, ends the run.
    r0 = int(frames[matched][0])
    first = int(heard_at[r0])
    end = len(rec)
    stray = np.nonzero(loud[r0:] & (heard_at[r0:] < 0))[0]
    if len(stray):
        end = r0 + int(stray[0])
    held = r0 + np.nonzero(heard_at[r0:end] >= 0)[0]
    # A frame may be heard again after a slip; the recording going further back ends the run.
    step = np.diff(heard_at[held])
    backwards = np.nonzero(step < -SLIP_REACH)[0]
    if len(backwards):
        held = held[:backwards[0] + 1]
    held = held[heard_at[held] >= np.maximum.accumulate(heard_at[held])]
    # Along the data from `first`: each frame heard (in that stretch), or silence where it
    # belonged, at the lag of the frame heard before it.
    span = int(heard_at[held[-1]]) - first + 1
    pos = np.full(span, -1, dtype=np.int64)
    pos[heard_at[held] - first] = held
    heard_f = pos >= 0
    lag_f = np.where(heard_f, pos - np.arange(first, first + span), 0)
    last = np.maximum.accumulate(np.where(heard_f, np.arange(span), 0))
    where = np.arange(first, first + span) + lag_f[last]
    silent = np.zeros(span, dtype=bool)
    for s in shifts:
        at = where + s
        ok = (at >= 0) & (at < len(rec))
        silent[ok] |= ~loud[at[ok]]
    broken = np.nonzero(~heard_f & ~silent)[0]
    if len(broken):
        span = int(np.nonzero(heard_f[:broken[0]])[0][-1]) + 1
    heard_f = heard_f[:span]
    played = pos[:span][heard_f]
    lag0 = r0 - first
    silent_inside = int(np.count_nonzero(~loud[r0:played[-1] + 1]))
    dropped = int(np.count_nonzero(~heard_f))
    return Heard(lag=lag0 - lo, first=first + lo, count=span,
                 gains=tuple(float(g) for g in line[0]),
                 residual=float(np.max(distance[played])),
                 silent_before=not loud[:r0].any(),
                 sound_after=int(np.count_nonzero(loud[played[-1] + 1:])),
                 dropped=dropped,
                 slipped=int(np.count_nonzero(played - (np.nonzero(heard_f)[0] + first) != lag0)),
                 gaps=max(0, silent_inside - dropped),
                 played_until=int(played[-1]) + 1)


def playback_problem(h, first, count=None, more_than=None, fewer_than=None):
    """None when `h` (what heard found) is a play of the data from frame `first` on: nothing
    before it, `count` frames (or more than `more_than`, or fewer than `fewer_than`) played in
    a row and nothing after them, at most MAX_DROPPED of them lost to dropouts, at the file's
    level (GAIN_RANGE), each within HEARD_LSB of its channel's line; else what is wrong."""
    problems = []
    if h.first != first:
        problems.append("the first frame heard is %d, not %d" % (h.first, first))
    if count is not None and h.count != count:
        problems.append("%d frames played in a row, not %d" % (h.count, count))
    if more_than is not None and not h.count > more_than:
        problems.append("%d frames played in a row, not more than %d" % (h.count, more_than))
    if fewer_than is not None and not h.count < fewer_than:
        problems.append("%d frames played in a row, not fewer than %d" % (h.count, fewer_than))
    if not h.silent_before:
        problems.append("sound before the first frame heard")
    if h.sound_after:
        problems.append("%d frames of sound after the last frame played" % h.sound_after)
    if h.dropped > MAX_DROPPED * h.count:
        problems.append("%d of %d frames lost to dropouts" % (h.dropped, h.count))
    if not all(GAIN_RANGE[0] <= g <= GAIN_RANGE[1] for g in h.gains):
        problems.append("gains %.4f, %.4f outside %s" % (h.gains + (GAIN_RANGE,)))
    if h.residual > HEARD_LSB:
        problems.append("a frame lies %.1f LSB off its line" % h.residual)
    return "; ".join(problems) + " (%s)" % (h,) if problems else None


def listen(sound, since, values, first=0, count=None, timeout=5.0):
    """The recording after byte `since`, once it holds a play of `values` from frame `first`
    of `count` frames (by default to the end), or at the timeout: the sound comes out a few
    tenths of a second after the mixer takes it."""
    count = len(values) - first if count is None else count
    deadline = time.monotonic() + timeout
    while True:
        recording = sound.read(since)
        if playback_problem(heard(recording, values), first, count) is None \
                or time.monotonic() > deadline:
            return recording
        time.sleep(0.1)
