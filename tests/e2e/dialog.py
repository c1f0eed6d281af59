# SPDX-License-Identifier: GPL-3.0-or-later
"""What the main dialog should look like, as the end-to-end tests see it: the controls, where
they are, the state a user can change, and the expected picture of the window for a state.

Positions are window pixels from the top left corner."""

import collections
import dataclasses

import numpy as np

from harness import PARK_BOX, WHITE, WINDOW_SIZE, box_mask

VIEW = (10, 10, 700, 100)  # x, y, w, h of the waveform strip
VIEW_COLUMNS = VIEW[2]
BAND_FROM_MIDDLE = VIEW[1] + VIEW[3] // 2
# The stereo field panel (x, y, w, h): the goniometer's square at its left, the correlation bar
# and texts beside it (see stereo_field.h).
FIELD = (10, 335, 640, 201)
GONIOMETER_PX = 201
# What the panel shows with no sample: a raw file of values ("-": none) and a range of frames.
NO_FIELD = ("-", 0, 0)
# The level meters' panel right of it (x, y, w, h): a bar for each channel under its clip mark,
# empty while nothing plays (see meter_picture.h).
METERS = (652, 335, 114, 201)

Control = collections.namedtuple("Control", "name kind x y w h group text")


def _c(name, kind, x, y, w, h, group=0, text=None):
    return Control(name, kind, x, y, w, h, group, name if text is None else text)


# The controls in drawing order. "field" texts and the play label are state (see State).
CONTROLS = [
    _c("position", "slider", 10, 120, 700, 20, text=""),
    _c("play", "button", 10, 160, 42, 20),
    _c("load", "button", 120, 160, 42, 20),
    _c("save", "button", 169, 160, 42, 20),
    _c("help", "button", 218, 160, 42, 20),
    _c("about", "button", 267, 160, 46, 20),
    _c("quit", "button", 320, 160, 42, 20),
    _c("Rotation", "text", 10, 200, 50, 20),
    _c("0-360", "radio", 10, 210, 50, 20, 0),
    _c("0-180-0", "radio", 10, 230, 50, 20, 0),
    _c("Direction", "text", 100, 200, 50, 20),
    _c("right", "radio", 100, 210, 50, 20, 1),
    _c("left", "radio", 100, 230, 50, 20, 1),
    _c("Transition", "text", 190, 200, 50, 20),
    _c("linear", "radio", 190, 210, 50, 20, 2),
    _c("smooth", "radio", 190, 230, 50, 20, 2),
    _c("start:", "rtext", 370, 160, 50, 20),
    _c("stop:", "rtext", 370, 180, 50, 20),
    _c("position:", "rtext", 370, 200, 50, 20),
    _c("length:", "rtext", 370, 220, 50, 20),
    _c("start field", "text", 430, 160, 50, 20),
    _c("stop field", "text", 430, 180, 50, 20),
    _c("position field", "text", 430, 200, 50, 20),
    _c("length field", "text", 430, 220, 50, 20),
    _c("Do the Twist", "button", 550, 160, 150, 60),
    _c("Number of rotations", "text", 10, 260, 250, 20),
    _c("rotation scale", "text", 10, 270, 300, 20, text="1   2   3   4   5   6   7   8"),
    _c("rotations", "slider", 9, 280, 232, 20, text=""),
    _c("undo", "button", 550, 230, 150, 20),
    _c("preview", "button", 710, 160, 80, 20),
    _c("Fade edges (ms)", "text", 550, 254, 150, 10),
    _c("fade scale", "text", 550, 264, 150, 10, text="0   5   10  20  50"),
    _c("fade", "slider", 549, 274, 136, 16, text=""),
    _c("keep under full scale", "check", 550, 294, 200, 10),
    _c("drawn", "radio", 190, 250, 50, 20, 2),
    _c("redo", "button", 710, 230, 80, 20),
    _c("device", "button", 59, 160, 54, 20),
]
# The fade slider's positions, in ms.
FADE_MS = (0, 5, 10, 20, 50)
# Rows under the strip, each drawn only while it has something to say: the overview band while
# the view is zoomed in (x, y, w, h), and texts: the selection's length and ends while a
# selection holds frames, the view's span while zoomed in (x, y of each text).
OVERVIEW = (10, 111, 700, 9)
SELECTION_LENGTH_AT = (320, 252)
SELECTION_ENDS_AT = (320, 264)
VIEW_TIME_AT = (320, 284)
# Under the position slider, the time ruler of the view (x, y, w, h), drawn while a sample is
# loaded.
RULER = (10, 142, 780, 16)
# Below the dialog, the status line (0, 310, 800 x 12) is white while it has nothing to say.
BY_NAME = {c.name: c for c in CONTROLS}
SLIDER_MAX = {"position": 700, "rotations": 7, "fade": 4}
FIELDS = ("start field", "stop field", "position field", "length field")

# Buttons that, with no sample loaded, change nothing: the dialog closes and opens again. For
# each, the key that closes the message box it shows first, or None when it shows none.
REOPENING_BUTTONS = {"save": None, "help": "Return", "about": "Return"}


def centre(name):
    c = BY_NAME[name]
    return c.x + c.w // 2, c.y + c.h // 2


def radio_spot(name):
    """A point on a radio button's circle."""
    c = BY_NAME[name]
    return c.x + 4, c.y + c.h // 2


def slider_spot(name, fraction):
    """A point on a slider's track, `fraction` of the way from its left end."""
    c = BY_NAME[name]
    return c.x + int(round(fraction * (c.w - 1))), c.y + c.h // 2


def view_x(column):
    """The window x of a view column (column 700 is the boundary just right of the picture)."""
    return VIEW[0] + column


def format_time(frames, rate):
    """"m:ss.mmm", rounded down to the millisecond."""
    ms = frames * 1000 // rate
    return "%d:%02d.%03d" % (ms // 60000, ms // 1000 % 60, ms % 1000)


TIME_TEXT_CHARS = 27  # the characters a row of the times under the fields holds


def selection_ends_line(first, end, rate):
    """The selection's ends as their row shows them: "from 0:52.500 to 2:37.500", shorter where
    that does not fit the row (past 100 minutes): "100:00.000 to 182:51.428", then
    "1000:00.000-1001:00.000"."""
    a, b = format_time(first, rate), format_time(end, rate)
    for line in ("from %s to %s" % (a, b), "%s to %s" % (a, b)):
        if len(line) <= TIME_TEXT_CHARS:
            return line
    return "%s-%s" % (a, b)


def frame_of_column(length, column, view=None):
    """The frame that a view column (0..700) stands for: in the view of frames (first, end),
    by default the whole sample."""
    first, end = view or (0, length)
    return first + (end - first) * column // VIEW_COLUMNS


def twist_frames_of(length, start, stop, view=None):
    """The frames a selection covers: both ends on the view's scale, made even."""
    sa, so = frame_of_column(length, start, view), frame_of_column(length, stop, view)
    return sa - sa % 2, so - so % 2


def boundary_column(view, frame):
    """The first column boundary (0..700) of the view (first, end) at or after `frame`."""
    first, end = view
    if frame <= first:
        return 0
    if frame >= end:
        return VIEW_COLUMNS
    return -(-(frame - first) * VIEW_COLUMNS // (end - first))


def view_column_at(view, frame):
    """The column (0..699) of the view (first, end) whose stretch holds `frame`, a frame in it."""
    first, end = view
    column = -(-(frame - first + 1) * VIEW_COLUMNS // (end - first)) - 1
    return min(column, VIEW_COLUMNS - 1)


# The markers' labels: in the top rows of the strip, from two columns right of the line.
MARKER_LABEL_ROWS = 10


def marker_spot(view, frame, label):
    """A point on the label of the marker at `frame` in the view (first, end)."""
    return VIEW[0] + view_column_at(view, frame) + 2 + 4 * len(label), VIEW[1] + MARKER_LABEL_ROWS // 2


GRIP_COLUMNS = 3  # a press this near an end of the band moves that end


def even(frame):
    return frame - frame % 2


def fit_view(frames, length):
    """The view that shows `frames` across the whole strip, widened about their middle to one
    frame a column when they are fewer, and kept within the sample."""
    narrowest = min(VIEW_COLUMNS, length)
    first, end = frames
    width = end - first
    if width < narrowest:
        width = narrowest
        first = max((first + end) // 2 - narrowest // 2, 0)
    first = min(first, length - width)
    return first, first + width


def field_text(number):
    """What the start and stop fields hold after a selection: the number and ten blanks."""
    return "%d          " % number


@dataclasses.dataclass
class State:
    """What the dialog should show."""
    selected: frozenset = frozenset({"0-360", "right", "linear"})
    sliders: dict = dataclasses.field(default_factory=lambda: {"position": 0, "rotations": 0, "fade": 0})
    fields: tuple = ("field #1", "field #2", "field #3", "field #4")
    play_label: str = "play"
    start: int = 0  # the selected range, in view columns (the band's columns in the view)
    stop: int = 0
    sample: tuple = None     # (frames, rate) of the loaded sample, or None
    view: tuple = None       # (first, end) frames in view while zoomed in; None: the whole sample
    selection: tuple = None  # the selected frames (first, end) when not those of start..stop
                             # over the whole sample
    drag_cols: tuple = (0, 0)  # the columns of the last drag, and the view it was made in:
    drag_view: tuple = None    # there the band keeps them
    markers: tuple = ()      # the markers: (frame, label) each, in the order of the file's cues
    clips: tuple = (False, False)  # the level meters' clip marks lit, left and right

    def select(self, start, stop):
        view = self.view
        return dataclasses.replace(
            self, start=start, stop=stop, drag_cols=(start, stop), drag_view=view,
            selection=None if view is None else twist_frames_of(self.sample[0], start, stop, view),
            fields=(field_text(start), field_text(stop)) + self.fields[2:])

    def select_frames(self, frames, view=None):
        """The dialog once exactly `frames` (first, end) are selected: by typed times (then
        `view`, the view fitted to them) or by moving an end. The band lies on their boundary
        columns in the view, and the fields show those."""
        length = self.sample[0]
        view = self.view if view is None else (None if tuple(view) == (0, length) else tuple(view))
        shown = view or (0, length)
        start, stop = (boundary_column(shown, f) for f in frames)
        return dataclasses.replace(
            self, view=view, start=start, stop=stop, drag_cols=(start, stop), drag_view=view,
            selection=tuple(frames), fields=(field_text(start), field_text(stop)) + self.fields[2:])

    def gripped_end(self, pressed):
        """The end of the band a press at column `pressed` takes: "first" or "end" when it lies
        within GRIP_COLUMNS columns of it (the nearer one), else None (a new range)."""
        if self.stop <= self.start:
            return None
        to_first, to_end = abs(pressed - self.start), abs(pressed - self.stop)
        if to_first <= GRIP_COLUMNS and to_first < to_end:
            return "first"
        return "end" if to_end <= GRIP_COLUMNS else None

    def with_view(self, view):
        """The dialog once the view shows the frames (first, end): the band on the selected
        frames' columns in it (the dragged columns in the view of the drag)."""
        length = self.sample[0]
        view = None if tuple(view) == (0, length) else tuple(view)
        selected = self.selected_frames()
        if view == self.drag_view:
            start, stop = self.drag_cols
        else:
            shown = view or (0, length)
            start, stop = (boundary_column(shown, f) for f in selected)
        return dataclasses.replace(self, view=view, start=start, stop=stop, selection=selected)

    def selected_frames(self):
        if self.selection is not None:
            return self.selection
        return twist_frames_of(self.sample[0], self.start, self.stop) if self.sample else (0, 0)

    def time_texts(self):
        """The texts under the strip: ((x, y), text) each, only those that show."""
        texts = []
        if self.sample is None:
            return texts
        rate = self.sample[1]
        first, end = self.selected_frames()
        if end > first:
            texts.append((SELECTION_LENGTH_AT, "selected " + format_time(end - first, rate)))
            texts.append((SELECTION_ENDS_AT, selection_ends_line(first, end, rate)))
        if self.view is not None:
            texts.append((VIEW_TIME_AT, "view %s-%s" % (format_time(self.view[0], rate),
                                                        format_time(self.view[1], rate))))
        return texts

    def toggle(self, check):
        """The dialog once the check box `check` was clicked."""
        return dataclasses.replace(self, selected=frozenset(self.selected ^ {check}))

    def choose(self, radio):
        group = BY_NAME[radio].group
        others = {c.name for c in CONTROLS if c.kind == "radio" and c.group == group}
        return dataclasses.replace(self, selected=frozenset(self.selected - others | {radio}))

    def control_commands(self):
        commands = []
        for c in CONTROLS:
            flags, d1, d2, text = 0, 0, 0, c.text
            if c.kind == "radio":
                flags = 1 if c.name in self.selected else 0
                d1 = c.group
            elif c.kind == "check":  # checked while its name is among `selected`
                flags = 1 if c.name in self.selected else 0
                d1 = 1
            elif c.kind == "slider":
                d1, d2 = SLIDER_MAX[c.name], self.sliders[c.name]
            if c.name in FIELDS:
                text = self.fields[FIELDS.index(c.name)]
            elif c.name == "play":
                text = self.play_label
            commands.append(("control", c.kind, c.x, c.y, c.w, c.h, flags, d1, d2, text))
        for (x, y), text in self.time_texts():
            commands.append(("control", "text", x, y, 220, 10, 0, 0, 0, text))
        return commands

    def shown_view(self):
        """The frames (first, end) the strip shows, or None with no sample."""
        if self.sample is None:
            return None
        return self.view or (0, self.sample[0])

    def ruler_commands(self):
        """The time ruler of the view, drawn by the program's own code; white with no sample."""
        view = self.shown_view()
        if view is None:
            return []
        return [("ruler",) + RULER + tuple(view) + (self.sample[1],)]

    def marker_commands(self):
        """The markers in view over the strip, drawn by the program's own code."""
        view = self.shown_view()
        if view is None or not self.markers:
            return []
        first, end = view
        fields = []
        for frame, label in self.markers:
            if first <= frame < end:
                fields += [view_column_at(view, frame), label]
        return [("markers",) + VIEW + tuple(fields)] if fields else []

    def meters_commands(self):
        """The level meters at rest, drawn by the program's own code: their clip marks lit or
        not."""
        return [("meters", METERS[0], METERS[1]) + tuple(int(c) for c in self.clips)]

    def overview_commands(self):
        """The overview band while zoomed in: the whole sample in light grey across the strip's
        columns, the columns of the frames in view marked."""
        if self.view is None or self.sample is None:
            return []
        length = self.sample[0]
        x, y, w, h = OVERVIEW

        def column(frame):  # the last column whose frame is at or before `frame`
            return min(((frame + 1) * w + length - 1) // length - 1, w - 1)

        return [("rect", x, y, x + w - 1, y + h - 1, 220, 220, 220),
                ("rect", x + column(self.view[0]), y + 1, x + column(self.view[1] - 1), y + h - 2,
                 128, 128, 190)]


def band_command(start, stop):
    """The translucent band over view columns start..stop, kept on the picture's own columns;
    covering all of them, the picture's drawing shows over it."""
    x, y, w, h = VIEW
    whole = 1 if start <= 0 and stop >= w - 1 else 0
    return ("band", x + max(start, 0), y, x + min(stop, w - 1), y + h - 1, whole)


def field_command(field):
    """The stereo field panel drawn by the program's own code: field = (raw file of the values,
    first frame, end frame) it shows."""
    return ("field", FIELD[0], FIELD[1]) + tuple(field)


def expected_window(renderer, state, picture=None, field=NO_FIELD):
    """The whole window for `state`. `picture`: the 100 x 700 RGB content of the waveform
    picture, or None to leave the strip white (then leave it out of the comparison). `field`:
    what the stereo field panel shows (see field_command), or None to leave it white."""
    width, height = WINDOW_SIZE
    base = np.full((height, width, 3), WHITE, dtype=np.uint8)
    commands = []
    if picture is not None:
        x, y, w, h = VIEW
        base[y:y + h, x:x + w] = picture
        commands.append(band_command(state.start, state.stop))
        commands += state.marker_commands()
    if field is not None:
        commands.append(field_command(field))
    return renderer.draw(commands + state.overview_commands() + state.ruler_commands()
                         + state.meters_commands() + state.control_commands(), base=base)


def view_box():
    """The strip and the one column right of it, which must stay white."""
    x, y, w, h = VIEW
    return (x, y, x + w, y + h - 1)


def control_boxes():
    """Boxes that hold every control, its label included (labels can reach past w)."""
    boxes = []
    for c in CONTROLS:
        reach = 20 + 8 * len(c.text) if c.kind in ("text", "radio", "button", "check") else 0
        if c.name in FIELDS:
            reach = 20 + 8 * 24
        boxes.append((c.x - 1, c.y - 1, c.x + max(c.w, reach), c.y + c.h))
    return boxes


def dialog_mask(with_view=True):
    """The pixels that belong to the dialog: its controls and, if asked, the strip."""
    boxes = control_boxes() + ([view_box()] if with_view else [])
    shape = (WINDOW_SIZE[1], WINDOW_SIZE[0])
    return box_mask(shape, boxes) & ~box_mask(shape, [PARK_BOX])


def field_box():
    x, y, w, h = FIELD
    return (x, y, x + w - 1, y + h - 1)


def meters_box():
    x, y, w, h = METERS
    return (x, y, x + w - 1, y + h - 1)


def window_mask(with_view=True, with_field=True):
    """Every pixel of the window but the pointer's resting place (and the strip and the stereo
    field panel, if asked)."""
    shape = (WINDOW_SIZE[1], WINDOW_SIZE[0])
    excluded = ([PARK_BOX] + ([] if with_view else [view_box()])
                + ([] if with_field else [field_box()]))
    return ~box_mask(shape, excluded)


def slider_value(renderer, image, name):
    """The value whose stock drawing matches the slider on screen exactly, or None."""
    c = BY_NAME[name]
    top = SLIDER_MAX[name] + 1
    commands = [("canvas", c.x + c.w + 1, c.h * top, 255, 255, 255)]
    for v in range(top):
        commands.append(("control", "slider", c.x, v * c.h, c.w, c.h, 0, SLIDER_MAX[name], v, ""))
    sheet = renderer.draw(commands)
    shown = image[c.y:c.y + c.h, c.x:c.x + c.w]
    for v in range(top):
        if np.array_equal(sheet[v * c.h:(v + 1) * c.h, c.x:c.x + c.w], shown):
            return v
    return None


def first_drawing_done(image):
    """True once the dialog's last control has been drawn at least once."""
    c = CONTROLS[-1]
    box = image[c.y:c.y + c.h, c.x:c.x + c.w]
    cleared = np.array_equal(image[300, 760], WHITE)  # the window starts black
    return cleared and bool(np.any(np.all(box == 0, axis=2)))


def open_session(session):
    """After the program starts: waits for the dialog, parks the pointer; returns the screen."""
    session.wait_drawn(first_drawing_done)
    session.park()
    return session.wait_steady()
