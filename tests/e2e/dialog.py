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

Control = collections.namedtuple("Control", "name kind x y w h group text")


def _c(name, kind, x, y, w, h, group=0, text=None):
    return Control(name, kind, x, y, w, h, group, name if text is None else text)


# The controls in drawing order. "field" texts and the play label are state (see State).
CONTROLS = [
    _c("position", "slider", 10, 120, 700, 20, text=""),
    _c("play", "button", 10, 160, 50, 20),
    _c("load", "button", 70, 160, 50, 20),
    _c("save", "button", 130, 160, 50, 20),
    _c("help", "button", 190, 160, 50, 20),
    _c("about", "button", 250, 160, 50, 20),
    _c("quit", "button", 310, 160, 50, 20),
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
]
# Below the dialog, the status line (0, 310, 800 x 12) is white while it has nothing to say.
BY_NAME = {c.name: c for c in CONTROLS}
SLIDER_MAX = {"position": 700, "rotations": 7}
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


def field_text(number):
    """What the start and stop fields hold after a selection: the number and ten blanks."""
    return "%d          " % number


@dataclasses.dataclass
class State:
    """What the dialog should show."""
    selected: frozenset = frozenset({"0-360", "right", "linear"})
    sliders: dict = dataclasses.field(default_factory=lambda: {"position": 0, "rotations": 0})
    fields: tuple = ("field #1", "field #2", "field #3", "field #4")
    play_label: str = "play"
    start: int = 0  # the selected range, in view columns
    stop: int = 0

    def choose(self, radio):
        group = BY_NAME[radio].group
        others = {c.name for c in CONTROLS if c.kind == "radio" and c.group == group}
        return dataclasses.replace(self, selected=frozenset(self.selected - others | {radio}))

    def select(self, start, stop):
        return dataclasses.replace(self, start=start, stop=stop,
                                   fields=(field_text(start), field_text(stop)) + self.fields[2:])

    def control_commands(self):
        commands = []
        for c in CONTROLS:
            flags, d1, d2, text = 0, 0, 0, c.text
            if c.kind == "radio":
                flags = 1 if c.name in self.selected else 0
                d1 = c.group
            elif c.kind == "slider":
                d1, d2 = SLIDER_MAX[c.name], self.sliders[c.name]
            if c.name in FIELDS:
                text = self.fields[FIELDS.index(c.name)]
            elif c.name == "play":
                text = self.play_label
            commands.append(("control", c.kind, c.x, c.y, c.w, c.h, flags, d1, d2, text))
        return commands


def band_command(start, stop):
    """The translucent band over view columns start..stop, kept on the picture's own columns."""
    x, y, w, h = VIEW
    return ("band", x + start, y, x + min(stop, w - 1), y + h - 1)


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
    if field is not None:
        commands.append(field_command(field))
    return renderer.draw(commands + state.control_commands(), base=base)


def view_box():
    """The strip and the one column right of it, which must stay white."""
    x, y, w, h = VIEW
    return (x, y, x + w, y + h - 1)


def control_boxes():
    """Boxes that hold every control, its label included (labels can reach past w)."""
    boxes = []
    for c in CONTROLS:
        reach = 20 + 8 * len(c.text) if c.kind in ("text", "radio", "button") else 0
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
    c = BY_NAME["rotations"]
    box = image[c.y:c.y + c.h, c.x:c.x + c.w]
    cleared = np.array_equal(image[300, 760], WHITE)  # the window starts black
    return cleared and bool(np.any(np.all(box == 0, axis=2)))


def open_session(session):
    """After the program starts: waits for the dialog, parks the pointer; returns the screen."""
    session.wait_drawn(first_drawing_done)
    session.park()
    return session.wait_steady()
