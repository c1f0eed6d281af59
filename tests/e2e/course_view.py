# SPDX-License-Identifier: GPL-3.0-or-later
"""The drawn course as the end-to-end tests see it: where the program lays it over the strip, the
course a twist's journal line names, the window showing it, and a point added with the
pointer; and a performance's angle as the recording and the saved file give it, block by
block."""

import math
import os
import time

import numpy as np

import dialog
from scenario import guard

COURSE_RED = (200, 0, 0)   # the course's line and the squares on its points
COURSE_FILE_FIRST_LINE = "# twirlix course"
BLOCK = 256                # frames of each block whose angle is estimated
STRIP_HALF = (dialog.VIEW[3] - 1) / 2.0


def seconds_of(frame, rate=44100):
    """Seconds that the batch mode's --from and --to take for `frame` (an even frame): its
    middle, whose floor(seconds x rate) is the frame itself."""
    return "%.12f" % ((frame + 0.5) / rate)


class Lane:
    """Where the course lies over the strip: the selected frames as view columns, in the
    view (first, end), the height for n rotations; as the program works it out."""

    def __init__(self, frames, view, n):
        per_frame = dialog.VIEW_COLUMNS / float(view[1] - view[0])
        self.first_x = (float(frames[0]) - view[0]) * per_frame
        self.end_x = (float(frames[1]) - view[0]) * per_frame
        self.n = n

    def x_of(self, progress):
        return self.first_x + progress * (self.end_x - self.first_x)

    def y_of(self, degrees):
        return STRIP_HALF - degrees / (180.0 * self.n) * STRIP_HALF

    def progress_at(self, x):
        return min(max((x - self.first_x) / (self.end_x - self.first_x), 0.0), 1.0)

    def degrees_at(self, y):
        full = 180.0 * self.n
        v = (STRIP_HALF - y) / STRIP_HALF * full
        rounded = math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)  # halves away from 0
        return min(max(float(rounded), -full), full)

    def pixel(self, point):
        """The window pixel of a point (progress, degrees)."""
        return (dialog.VIEW[0] + int(np.floor(self.x_of(point[0]) + 0.5)),
                dialog.VIEW[1] + int(np.floor(self.y_of(point[1]) + 0.5)))


def journal_course(session, state=None):
    """The course named by the last twist line of the session's journal (in the folder
    `state`/twirlix when the session's XDG_STATE_HOME names it), as (progress, degrees) pairs,
    and the line."""
    folder = os.path.join(state or os.path.join(session.dir, "home", ".local", "state"), "twirlix")
    names = [n for n in os.listdir(folder) if not n.startswith(".")]
    guard(len(names) == 1, "one journal, not %s" % names)
    with open(os.path.join(folder, names[0])) as f:
        lines = [ln for ln in f.read().splitlines() if ln.startswith("twist ")]
    words = [w for w in lines[-1].split() if w.startswith("course=")]
    guard(len(words) == 1, "the twist names its course: %r" % lines[-1])
    text = words[0][len("course="):]
    return [tuple(float(v) for v in pair.split(":")) for pair in text.split(",")], text


def see_course(d, lane, points, what):
    """Waits until the window is the model's, the strip too but for the course's red
    pixels, which lie on each point's square and on the line between them, and nowhere
    beside the selection."""
    x0, y0, w, h = dialog.VIEW

    def check(image):
        expected = d.expected_window()
        red = np.all(image == COURSE_RED, axis=2)
        differ = np.any(image != expected, axis=2) & d.mask() & ~red
        if differ.any():
            ys, xs = np.nonzero(differ)
            return "%d pixels differ, the first at (%d, %d)" % (len(xs), xs[0], ys[0])
        for p in points:
            px, py = lane.pixel(p)
            left = max(px - 2, x0)
            if not red[min(max(py, y0), y0 + h - 1), left]:
                return "no square at the point %r (%d, %d)" % (p, px, py)
        for a, b in zip(points, points[1:]):
            mid = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
            px, py = lane.pixel(mid)
            if not red[max(py - 1, y0):py + 2, px].any():
                return "no line between %r and %r at (%d, %d)" % (a, b, px, py)
        strip = red[y0:y0 + h, x0:x0 + w]
        columns = np.nonzero(strip.any(axis=0))[0]
        if len(columns) and (columns.min() < lane.first_x - 3 or columns.max() > lane.end_x + 3):
            return "the course reaches columns %d..%d" % (columns.min(), columns.max())
        return None
    d.park()
    return d.wait_for(check, what=what)


def add_point(d, lane, points, column, degrees):
    """A press on the line at view column `column`, dragged up or down to `degrees`: returns
    the points with the new one."""
    progress = lane.progress_at(float(column))
    k = next(i for i, p in enumerate(points) if p[0] > progress)
    a, b = points[k - 1], points[k]
    on_line = a[1] + (b[1] - a[1]) * ((progress - a[0]) / (b[0] - a[0]))
    x = dialog.VIEW[0] + column
    y = dialog.VIEW[1] + int(round(lane.y_of(on_line)))
    target_y = dialog.VIEW[1] + int(round(lane.y_of(degrees)))
    d.drag([(x, y), (x, (y + target_y) // 2), (x, target_y)])
    return points[:k] + [(progress, lane.degrees_at(target_y - dialog.VIEW[1]))] + points[k:]


def block_angles(before, after):
    """The angle in degrees that turns each block of BLOCK frames of `before` into `after`
    (frames of centred values), by a least-squares fit: atan2 of the sums of l r' - r l' and
    l l' + r r'."""
    count = len(before) // BLOCK * BLOCK
    b = before[:count].astype(np.float64).reshape(-1, BLOCK, 2)
    a = after[:count].astype(np.float64).reshape(-1, BLOCK, 2)
    sin_part = np.sum(b[:, :, 0] * a[:, :, 1] - b[:, :, 1] * a[:, :, 0], axis=1)
    cos_part = np.sum(b[:, :, 0] * a[:, :, 0] + b[:, :, 1] * a[:, :, 1], axis=1)
    return np.degrees(np.arctan2(sin_part, cos_part))


def head_column(strip):
    """The view column of the play head in a grab of the strip (its all-black column), or
    None."""
    black = np.nonzero(np.all(strip == 0, axis=(0, 2)))[0]
    return int(black[0]) if len(black) else None


def wait_heard(s, since, frames, what):
    """Waits until the recording holds `frames` frames more than at `since` (its bytes then)."""
    deadline = time.monotonic() + 15
    while s.sound.captured_bytes() - since < 4 * frames:
        if time.monotonic() >= deadline:
            raise AssertionError(what)
        time.sleep(0.02)


def wait_wrap(d):
    """Waits until the play head comes back to the start of the selection."""
    box = (dialog.VIEW[0], dialog.VIEW[1], dialog.VIEW[0] + dialog.VIEW[2] - 1,
           dialog.VIEW[1] + dialog.VIEW[3] - 1)
    seen = None
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        column = head_column(d.grab(box))
        if column is not None:
            if seen is not None and column < seen - 100:
                return
            seen = column
        time.sleep(0.01)
    raise AssertionError("the play head never came back to the selection's start")


def course_file_points(path):
    """The points of a course file, as (progress, degrees) pairs: each line after the first,
    its comment dropped, that holds two numbers."""
    with open(path) as f:
        lines = f.read().splitlines()
    guard(lines and lines[0] == COURSE_FILE_FIRST_LINE, "%s begins with %r" % (path, COURSE_FILE_FIRST_LINE))
    points = []
    for line in lines[1:]:
        words = line.split("#")[0].split()
        if words:
            guard(len(words) == 2, "a point is two numbers: %r" % line)
            points.append((float(words[0]), float(words[1])))
    return points
