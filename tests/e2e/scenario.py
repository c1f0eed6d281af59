"""Steps and expectations that the end-to-end tests of loading, twisting, playing, saving and
undoing share: WAV fixtures made in code, the file selector and message boxes driven and read
on screen, texts found in the window pixel for pixel, the expected data and waveform picture
from e2e_expect (the project's straightforward code), and recorded sound held against the data.

Sample data is handled in the program's own form: N x 2 arrays of unsigned 16-bit values
(left, right), 0x8000 for silence. WAV files hold the same values signed.
"""

import ctypes
import ctypes.util
import dataclasses
import os
import struct
import subprocess
import sys
import time
import unittest
import wave

import numpy as np

import dialog
from harness import HarnessError, WINDOW_SIZE, differences, pointer_box, read_ppm, write_png

STATUS_ROW = (0, 310, 800, 12)  # x, y, w, h of the status line under the dialog
STATUS_TEXT_AT = (10, 312)      # where its text starts
FONT_HEIGHT = 8                 # the library's default font: 8 x 8 cells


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


def write_stereo(path, values, rate=44100):
    """Writes unsigned program values (N x 2) as a 16-bit stereo WAV."""
    return write_wav(path, signed(values), rate)


def signed(values):
    return (np.asarray(values, dtype=np.uint16) ^ 0x8000).view(np.int16)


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


def format_time(frames, rate):
    """"m:ss.mmm", rounded down to the millisecond."""
    ms = frames * 1000 // rate
    return "%d:%02d.%03d" % (ms // 60000, ms // 1000 % 60, ms % 1000)


def field_time(frames, rate):
    """What the position and length fields hold: the time and ten blanks."""
    return format_time(frames, rate) + " " * 10


def dump_text(values):
    """The console dump of an accepted sample: its first 100 frames, "left        right"."""
    return "".join("%d        %d\n" % (int(l), int(r)) for l, r in values[:100])


def frame_of_column(length, column):
    return length * column // dialog.VIEW_COLUMNS


def twist_frames_of(length, start, stop):
    """The frames a selection covers: both ends on the view scale, made even."""
    sa, so = frame_of_column(length, start), frame_of_column(length, stop)
    return sa - sa % 2, so - so % 2


# ---------------------------------------------------------------------------------------------
# Expected data and pictures from the project's own code


def expect_tool(render_tool):
    """e2e_expect: named by E2E_EXPECT (ctest sets it), else found beside e2e_render."""
    tool = os.environ.get("E2E_EXPECT") or os.path.join(os.path.dirname(render_tool), "e2e_expect")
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

    def _write_raw(self, values):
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
        self._run("picture", self._write_raw(values), out)
        return read_ppm(out)

    def twist(self, values, start, stop, options):
        """(twisted values, (first, end) frames of the range, clipped count)."""
        out = self._path("twisted.raw")
        printed = self._run("twist", self._write_raw(values), out, start, stop,
                            int(options.full_turn), int(options.right), int(options.linear),
                            options.rotations)
        first, end, clipped = (int(v) for v in printed.split())
        expected_range = twist_frames_of(len(values), start, stop)
        if (first, end) != expected_range:
            raise HarnessError("e2e_expect took frames %d..%d for columns %d..%d, not %d..%d"
                               % ((first, end, start, stop) + expected_range))
        twisted = np.fromfile(out, dtype="<u2").reshape(-1, 2)
        return twisted, (first, end), clipped


# ---------------------------------------------------------------------------------------------
# Texts on screen


class TextFinder:
    """Finds texts drawn in the library's font, black on white, in a screenshot: the rendered
    cells must match pixel for pixel (every black pixel black, every other pixel white)."""

    def __init__(self, renderer):
        self.renderer = renderer
        self.cache = {}

    def glyphs(self, text):
        """True where the text's pixels are ink, in a box of 8 * len(text) x 8."""
        if text not in self.cache:
            width = max(8, 8 * len(text))
            image = self.renderer.draw([("canvas", width, FONT_HEIGHT, 255, 255, 255),
                                        ("control", "text", 0, 0, width, FONT_HEIGHT, 0, 0, 0,
                                         text)])
            ink = np.all(image == 0, axis=2)
            paper = np.all(image == 255, axis=2)
            if not np.all(ink | paper):
                raise HarnessError("the text %r did not render in black and white" % text)
            self.cache[text] = ink
        return self.cache[text]

    def find(self, image, text, box=None):
        """Window positions (x, y) of the text's top left corner; box (x0, y0, x1, y1) limits
        where the text may lie."""
        ink_t = self.glyphs(text)
        h, w = ink_t.shape
        ink = np.all(image == 0, axis=2)
        paper = np.all(image == 255, axis=2)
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


# ---------------------------------------------------------------------------------------------
# The program driven through its dialog


class Driver:
    """One running program (a harness Session) and what the test knows of its state."""

    def __init__(self, test, session, expect):
        self.t = test
        self.s = session
        self.expect = expect
        self.text = TextFinder(session.renderer)
        self.state = dialog.State()
        self.picture = None   # the waveform picture the strip should show, or None (untested)
        self.status = ""      # what the status line should say
        self.status_open = False  # True: it says `status` and then something not checked
        self.files = os.path.join(session.dir, "f")
        os.makedirs(self.files, exist_ok=True)
        self.shots = 0
        self.length = None  # frames and rate of the loaded sample
        self.rate = None

    def path(self, name):
        return os.path.join(self.files, name)

    def say(self, text, open_end=False):
        """The status line should now show `text` (and, if open_end, more after it)."""
        self.status = text
        self.status_open = open_end

    # -- the whole window

    def expected_window(self):
        base = dialog.expected_window(self.s.renderer, self.state, self.picture)
        return status_expected(self.s.renderer, base, self.status)

    def mask(self):
        """The whole window but the pointer's resting place; the strip only when its picture
        is known; the status line only as far as its expected text goes when the rest of it is
        open (status_open)."""
        mask = dialog.window_mask(with_view=self.picture is not None)
        if self.state.play_label == "stop":
            # While a voice plays the play head moves over the strip and the position field
            # counts: neither holds still for a picture.
            x, y, w, h = dialog.VIEW
            mask[y:y + h, x:x + w] = False
            f = dialog.BY_NAME["position field"]
            mask[f.y:f.y + FONT_HEIGHT, f.x:f.x + 8 * 18] = False
        if self.status_open:
            x, y, w, h = STATUS_ROW
            mask[y:y + h, STATUS_TEXT_AT[0] + 8 * len(self.status):x + w] = False
        return mask

    def mismatch(self, image, expected, mask):
        count, samples = differences(image, expected, mask)
        if count == 0:
            return None
        diff = np.any(image != expected, axis=2) & mask
        ys, xs = np.nonzero(diff)
        return ("%d pixels differ within x %d..%d, y %d..%d; first (x, y, actual, expected): %s"
                % (count, xs.min(), xs.max(), ys.min(), ys.max(), samples))

    def keep(self, picture, stem):
        """Saves a picture beside the session's logs, and keeps them after the session."""
        self.shots += 1
        path = os.path.join(self.s.dir, "%s-%d.png" % (stem, self.shots))
        write_png(path, picture)
        self.s.keep_dir = True
        return path

    def see(self, what, timeout=10.0, mask=None):
        """Waits until the window shows exactly what the state says (where `mask` holds, by
        default the whole window); returns the screen. When it does not, the expected picture
        is kept beside the last screen."""
        expected = self.expected_window()
        mask = self.mask() if mask is None else mask & self.mask()
        self.s.park()
        try:
            return self.s.wait_for(lambda img: self.mismatch(img, expected, mask),
                                   timeout=timeout, what=what)
        except HarnessError as e:
            expected_path = self.keep(expected, "expected")
            last = os.path.join(self.s.dir, "last-screen.png")
            if os.path.exists(last):  # wait_for's, overwritten by the next timeout
                os.replace(last, expected_path.replace("expected-", "actual-"))
            raise HarnessError("%s (expected: %s)" % (e, expected_path))

    # -- controls

    def press(self, name):
        c = dialog.BY_NAME[name]
        self.s.press(c.x + c.w // 2, c.y + c.h // 2)
        self.s.park()

    def drop_focus(self):
        """A click leaves the keyboard focus (a dotted frame) on the control. Esc closes the
        dialog, which opens again at once with no focus; waits until it has."""
        self.s.key("Escape")
        self.see("the dialog opened again without the focus")

    def choose(self, options):
        """Clicks the radio buttons and sets the rotations slider to the options."""
        clicked = False
        for radio in options.radios():
            if radio not in self.state.selected:
                self.s.press(*dialog.radio_spot(radio))
                self.state = self.state.choose(radio)
                clicked = True
        if clicked:
            self.drop_focus()
        value = options.rotations - 1
        if self.state.sliders["rotations"] != value:
            self.set_slider("rotations", value)
        self.s.park()

    def slider_shows(self, name, pointer=None):
        """The slider's value on screen. Neighbouring values of the position slider can share
        a drawing; the position field, which shows the time at the slider's frame, tells them
        apart once a sample is loaded."""
        image = self.s.wait_steady()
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
            self.s.press(x, c.y + c.h // 2)
            self.s.park()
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

    def select(self, start, stop):
        """Drags across the strip from column start to column stop (either way round; columns
        outside 0..700 lie beside the strip, and the range stops at its edge); waits until the
        band and the fields show the range."""
        y = dialog.BAND_FROM_MIDDLE
        a, b = dialog.view_x(start), dialog.view_x(stop)
        count = max(1, -(-abs(b - a) // 40))
        path = [(a + (b - a) * i // count, y) for i in range(count + 1)]
        if a == b:
            self.s.press(a, y)
        else:
            self.s.drag(path)
        self.s.park()

        def inside(column):
            return min(max(column, 0), dialog.VIEW_COLUMNS)

        self.state = self.state.select(inside(min(start, stop)), inside(max(start, stop)))
        self.see("the range %d..%d" % (self.state.start, self.state.stop))

    # -- file selector and message boxes

    def wait_text(self, text, box=None, timeout=10.0, what=None):
        """Waits until the text shows; returns its positions and the screen."""
        found = []

        def check(img):
            found[:] = self.text.find(img, text, box)
            return None if found else "%r not on screen" % text

        image = self.s.wait_for(check, timeout=timeout, what=what or repr(text))
        return list(found), image

    # The library's file selector, 200 pixels wide around its centred title, shows the last
    # FIELD_CHARS characters of its path, then the cursor (an 8 x 8 block), in a field whose
    # text starts FIELD_FROM_MIDDLE pixels left of the middle, FIELD_BELOW_TITLE rows under
    # the title's top row.
    FIELD_CHARS = 21
    FIELD_FROM_MIDDLE = 89
    FIELD_BELOW_TITLE = 25

    def selector(self, title):
        """Waits for the file selector with its title; returns where its path text starts."""
        spots, _ = self.wait_text(title, what="the file selector %r" % title)
        x, y = spots[0]
        return x + 4 * len(title) - self.FIELD_FROM_MIDDLE, y + self.FIELD_BELOW_TITLE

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
        return self.s.wait_for(lambda img: self.field_problem(img, field, path),
                               timeout=timeout, what=what)

    def type_path(self, title, path):
        """In the open file selector: erase the path field, type `path`, check that the field
        shows it, Return."""
        field = self.selector(title)
        self.s.key("End")
        self.s.xdotool("key", "--delay", "8", *(["BackSpace"] * 100))
        self.wait_field(field, "", "an empty path field")
        self.s.xdotool("type", "--delay", "15", path)
        self.wait_field(field, path, "the typed path")
        self.s.xdotool("key", "Return")

    def message_box(self, lines, key="Return", button=None, timeout=10.0):
        """Waits for a message box that shows every one of `lines`, then closes it with `key`,
        or with a click on the button labelled `button` under the last line."""
        spots = []
        for line in lines:
            spots, _ = self.wait_text(line, timeout=timeout, what="the message %r" % line)
        if button is None:
            self.s.key(key)
            return
        x, y = spots[0]
        found, _ = self.wait_text(button, box=(0, y + FONT_HEIGHT, WINDOW_SIZE[0] - 1, y + 60),
                                  what="the button %r" % button)
        self.t.assertEqual(len(found), 1, "one button %r" % button)
        bx, by = found[0]
        self.s.press(bx + 4 * len(button), by + FONT_HEIGHT // 2)
        self.s.park()

    # -- commands

    def load(self, name, values=None, rate=44100, via="button", check_dump=True):
        """Loads self.path(name) through the selector; `values`: the file's data, when it is
        accepted. Updates the expected state (fields, picture, status)."""
        path = self.path(name)
        dump_before = self.s.stdout_text()
        self.open_command("load", via)
        self.type_path("Load a sample", path)
        if values is not None:
            self.accepted(name, values, rate)
            if check_dump:
                self.wait_dump(dump_before + dump_text(values))
        return path

    def accepted(self, name, values, rate):
        self.length, self.rate = len(values), rate
        self.picture = self.expect.picture(values)
        self.state.fields = (self.state.fields[0], self.state.fields[1],
                             field_time(frame_of_column(len(values),
                                                        self.state.sliders["position"]), rate),
                             field_time(len(values), rate))
        self.state.play_label = "play"
        self.say("Loaded %s: %d Hz, %s" % (name, rate, format_time(len(values), rate)))

    def wait_dump(self, expected, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self.s.stdout_text() != expected:
            if time.monotonic() > deadline:
                got = self.s.stdout_text()
                self.t.assertEqual(got, expected, "standard output")
            time.sleep(0.05)

    def open_command(self, name, via):
        """Runs a command by its button or by its key."""
        if via == "button":
            self.press(name)
        else:
            self.s.key(via)

    def save(self, name, via="button", typed=None, overwrite=None, instead=None):
        """Saves through the selector under self.path(typed or name). overwrite: None when the
        file is new, else how the question whether to overwrite it is answered: the button
        "Yes" or "No", or the key "Return" (which keeps the file). Keeping it leads back to the
        selector, where `instead` names another file to save under, or None to cancel there
        with Esc."""
        self.open_command("save", via)
        self.type_path("Save the sample", self.path(typed or name))
        if overwrite is not None:
            question = [name, "exists already. Overwrite it?"]
            if overwrite == "Return":
                self.message_box(question, key="Return")
            else:
                self.message_box(question, button=overwrite)
            if overwrite != "Yes":
                if instead is None:
                    field = self.selector("Save the sample")
                    self.wait_field(field, self.path(typed or name), "the selector again")
                    self.s.key("Escape")
                    return
                self.type_path("Save the sample", self.path(instead))
                name = instead
        self.say("Saved " + name)

    def options(self):
        """The twist's options as the dialog holds them."""
        chosen = self.state.selected
        return Options("0-360" in chosen, "right" in chosen, "linear" in chosen,
                       self.state.sliders["rotations"] + 1)

    def twist(self, values, rate, via="button"):
        """Presses "Do the Twist" (or its key) on a non-empty selection; returns the values the
        sample should now hold, the frames of the range and the clipped count."""
        twisted, (first, end), clipped = self.expect.twist(values, self.state.start,
                                                           self.state.stop, self.options())
        self.t.assertLess(first, end, "the selection must cover frames")
        self.open_command("Do the Twist", via)
        self.picture = self.expect.picture(twisted)
        self.say("Twisted %s to %s: %d %s" % (format_time(first, rate), format_time(end, rate),
                                              clipped,
                                              "value clipped" if clipped == 1 else
                                              "values clipped"))
        return twisted, (first, end), clipped

    def wait_file(self, path, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise HarnessError("%s was not written" % path)
            time.sleep(0.05)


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
    ref = signed(values)[:, 0].astype(np.float64)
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
    """What the recording (N x 2 signed) holds of `values` (program values). The data is found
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
        return Heard(0, -1, 0, (0.0, 0.0), float("inf"), True, 0, 0, 0, 0)
    lag = locate(recording, values)
    sound = np.nonzero(loud)[0]
    reach = int(np.count_nonzero(~loud[sound[0]:sound[-1] + 1])) + SLIP_REACH
    # Only the data the recording can hold: frames lo..hi.
    lo = max(0, -lag - reach)
    hi = min(len(values), len(rec) - lag + reach)
    nothing = Heard(lag, -1, 0, (0.0, 0.0), float("inf"), False, int(loud.sum()), 0, 0, 0)
    if lo >= hi:
        return nothing
    data = signed(values[lo:hi]).astype(np.float64)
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
                 gaps=max(0, silent_inside - dropped))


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


# ---------------------------------------------------------------------------------------------
# Fast keys and screen reads for long runs, straight through Xlib and the XTest extension


class _XImage(ctypes.Structure):
    pass


class _XImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_XImage))),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


_XImage._fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                    ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                    ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                    ("f", _XImageFuncs)]


class FastX:
    """Key strokes through XTest and reads of a small part of the window, without starting a
    process for each: for runs of many presses. The pointer must rest inside the window."""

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
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError("cannot open display %s" % display)
        self.window = int(window)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def key(self, name, hold=0.01):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise HarnessError("no key code for %s" % name)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.x11.XSync(self.dpy, 0)
        time.sleep(hold)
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
