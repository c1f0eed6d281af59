"""A quick hand on the program for long runs and for runs of bad input: short clicks and key
strokes sent in one go, only the parts of the window that a step changes read back (through
Xlib, without starting a process), and the texts a step must show drawn beforehand with the
library's own font.

Each step waits for its own sign on screen before the next one starts: a command whose key
arrives while the dialog is closed would go to whatever opens next (a file selector or a
message box), so nothing is sent ahead.
"""

import os
import time

import numpy as np

import dialog
from harness import DRAG_HOLD, PARK, HarnessError, write_png
from scenario import FONT_HEIGHT, STATUS_ROW, STATUS_TEXT_AT, FastX, TextFinder

# The file selector that load and save open: 200 x 300 in the middle of the 800 x 550 window,
# its title near its top. Its path lives in the program's buffer of PATH_BUFFER bytes; typing
# adds at most SELECTOR_FIELD_CHARS characters (the library divides the buffer by the widest
# UTF-8 character, 4 bytes, less one), while moving through the list can make it longer.
PATH_BUFFER = 1024
SELECTOR_BOX = (300, 125, 499, 424)
SELECTOR_TITLE_BOX = (300, 125, 499, 160)
SELECTOR_FIELD_CHARS = PATH_BUFFER // 4 - 1
# The selector's list: the first entry's text starts at LIST_TOP, one entry every 8 rows; the
# folder above ("../") comes first, then folders and files by name.
LIST_X = 330
LIST_TOP = 188
LIST_ROW = 8
# Where a message box's lines may lie: it is centred on the window.
MESSAGE_BOX = (0, 200, 799, 350)

# The dialog's controls, text fields included, without the strip and the status line.
CONTROLS_BOX = (0, 115, 799, 305)

ACTION_PAUSE = 0.03  # between the moves and presses of one gesture
KEYS_AFTER_CLICK = 0.3  # a click's own handling (a double click is waited for) comes first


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
        return image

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


class Quick:
    """One running program (a harness Session): presses, keys and reads of its window."""

    def __init__(self, session, timeout=10.0):
        self.s = session
        self.x = FastX(session.display, session.window)
        self.text = TextFinder(session.renderer)
        self.timeout = timeout
        self.font = Font(session.renderer)
        self.panel = Panel(session.renderer, self.font)
        self.field = None         # what the file selector's path field holds; None: unknown
        self.shots = 0

    def close(self):
        self.x.close()

    # -- pointer and keys

    def _screen(self, x, y):
        return x + self.s.origin[0], y + self.s.origin[1]

    def _park_moves(self):
        px, py = self._screen(*PARK)
        return ["mousemove", "--sync", px + 7, py + 5, "sleep", ACTION_PAUSE,
                "mousemove", "--sync", px, py]

    def park(self):
        self.s.xdotool(*self._park_moves())

    def click(self, *points, hold=0.1, then_keys=()):
        """Presses at window points, one after the other, each approached from beside it and
        held `hold` seconds; then, with the pointer still on the last point, `then_keys` (the
        library gives the keyboard to the control under the pointer); then the pointer goes
        back to its resting place (inside the window, on no control)."""
        args = []
        for x, y in points:
            sx, sy = self._screen(x, y)
            args += ["mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                     "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE,
                     "mousedown", "1", "sleep", hold, "mouseup", "1", "sleep", ACTION_PAUSE]
        if then_keys:
            args += ["sleep", KEYS_AFTER_CLICK, "key", "--delay", "20", *then_keys,
                     "sleep", ACTION_PAUSE]
        self.s.xdotool(*args, *self._park_moves())

    def drag(self, points, step_pause=0.04, end_pause=DRAG_HOLD):
        """Button down on the first point, through the others, a pause, button up."""
        sx, sy = self._screen(*points[0])
        args = ["mousemove", "--sync", sx + 9, sy + 7, "sleep", ACTION_PAUSE,
                "mousemove", "--sync", sx, sy, "sleep", ACTION_PAUSE, "mousedown", "1",
                "sleep", DRAG_HOLD]
        for x, y in points[1:]:
            args += ["mousemove", "--sync", *self._screen(x, y), "sleep", step_pause]
        args += ["sleep", end_pause, "mouseup", "1", "sleep", ACTION_PAUSE]
        self.s.xdotool(*args, *self._park_moves())

    def key(self, *names):
        """Key strokes to the window under the pointer (which rests inside it)."""
        self.s.xdotool("key", "--clearmodifiers", "--delay", "20", *names)

    # -- reading the window

    def grab(self, box):
        """The window's pixels in the inclusive box (x0, y0, x1, y1)."""
        w, h = box_size(box)
        return self.x.grab(box[0], box[1], w, h)

    def keep(self, image, stem):
        """Saves a picture beside the session's logs; returns its path."""
        self.shots += 1
        path = os.path.join(self.s.dir, "%s-%d.png" % (stem, self.shots))
        write_png(path, image)
        return path

    def wait(self, probe, what, timeout=None):
        """Polls probe() until it returns None; it returns a description of what is still
        wrong otherwise, reported (with the window kept as a picture) at the timeout."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            problem = probe()
            if problem is None:
                return
            if self.s.app.poll() is not None:
                raise HarnessError("the program ended (status %s) while waiting for %s"
                                   % (self.s.app.returncode, what))
            if time.monotonic() > deadline:
                path = self.keep(self.grab((0, 0, 799, 549)), "timeout")
                raise HarnessError("timed out waiting for %s: %s (window kept in %s)"
                                   % (what, problem, path))
            time.sleep(0.005)

    def wait_pixels(self, box, expected, what, timeout=None, mask=None):
        """Waits until the box shows `expected` (where `mask` holds, if given)."""
        def probe():
            shown = self.grab(box)
            diff = np.any(shown != expected, axis=2)
            if mask is not None:
                diff &= mask
            if not diff.any():
                return None
            ys, xs = np.nonzero(diff)
            return "%d pixels differ, the first at window (%d, %d)" % (
                len(ys), xs[0] + box[0], ys[0] + box[1])
        self.wait(probe, what, timeout)

    # -- the status line and the dialog's controls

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

    def wait_play_label(self, label, what):
        box, pixels = self.panel.play_button(label)
        self.wait_pixels(box, pixels, what)

    def wait_controls(self, state, what, timeout=None):
        """Waits until the dialog's controls (not the strip) show `state`, as a dialog opened
        anew draws them: no control has the focus."""
        self.wait_pixels(CONTROLS_BOX, self.panel.draw(state), what, timeout)

    # -- texts anywhere: message boxes, the selector's title

    def wait_text(self, text, box, what=None, timeout=None):
        """Waits until `text` shows inside `box`; returns the window and where it lies."""
        found = []
        image = [None]

        def probe():
            image[0] = self.grab((0, 0, 799, 549))
            found[:] = self.text.find(image[0], text, box)
            return None if found else "%r is not on screen" % text

        self.wait(probe, what or repr(text), timeout)
        return image[0], found[0]

    def message(self, lines, key="Return", button="OK", what=None):
        """Waits for a message box (its `button` shows in MESSAGE_BOX), answers it with `key`,
        and then holds it to `lines`: the first anywhere in MESSAGE_BOX, each next one a text
        row lower, centred on the same middle (empty lines are not looked for). A box with
        other lines is answered all the same, and reported, with the window kept."""
        image = [None]

        def shown():
            image[0] = self.grab((0, 0, 799, 549))
            return None if self.text.find(image[0], button, MESSAGE_BOX) else \
                "no message box with a button %r" % button

        def arranged():
            for x, y in self.text.find(image[0], lines[0], MESSAGE_BOX):
                middle2 = 2 * x + 8 * len(lines[0])  # twice the middle, kept whole
                if all(self.text.find(image[0], line, (
                        (middle2 - 8 * len(line)) // 2 - 4, y + row * FONT_HEIGHT,
                        (middle2 + 8 * len(line)) // 2 + 4, y + (row + 1) * FONT_HEIGHT - 1))
                       for row, line in enumerate(lines) if row and line):
                    return None
            return "the lines %r are not on it" % (lines,)

        what = what or "the message %r" % (lines,)
        self.wait(shown, what)
        deadline = time.monotonic() + 1.0  # the box is drawn line by line
        while arranged() is not None and time.monotonic() < deadline:
            time.sleep(0.02)
            shown()
        problem = arranged()
        self.key(key)
        if problem:
            raise AssertionError("%s: %s (window kept in %s)"
                                 % (what, problem, self.keep(image[0], "message")))

    # -- the file selector

    def wait_selector(self, title):
        self.wait_text(title, SELECTOR_TITLE_BOX, "the file selector %r" % title)

    def type_path(self, path, enter=True):
        """In the open selector: the path field is cut back to what it shares with `path`
        (all of it, when what it holds is not known), the rest typed, and Return."""
        if len(path) > SELECTOR_FIELD_CHARS:
            raise HarnessError("the selector's field takes at most %d typed characters, not %d"
                               % (SELECTOR_FIELD_CHARS, len(path)))
        if self.field is None:
            keep, erase = 0, PATH_BUFFER + 8
        else:
            folder = os.path.dirname(path) + "/"
            keep = len(folder) if self.field.startswith(folder) else 0
            erase = len(self.field) - keep
        # "type" takes every argument after it as text: a line feed at its end is the Return.
        self.s.xdotool("key", "--delay", "4", "End", *(["BackSpace"] * erase),
                       "type", "--delay", "4", path[keep:] + ("\n" if enter else ""))
        self.field = path

    def choose(self, command_key, title, path):
        """Opens the selector by its key and chooses `path` by typing it."""
        self.key(command_key)
        self.wait_selector(title)
        self.type_path(path)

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


def with_address_sanitizer(program):
    """Whether the program was built with AddressSanitizer (its runtime's entry point is named
    in the executable, whether the runtime is linked in or loaded)."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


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
