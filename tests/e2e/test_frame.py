# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's frame, end to end: the window and the dialog at first opening, range selection
on the waveform strip, choices that outlive the commands that reopen the dialog, an idle
dialog and the modal boxes of typed times and help that leave the processor alone, "quit", and
the start without a display.

Run: /usr/bin/python3 test_frame.py PATH/twirlix PATH/e2e_render
"""

import dataclasses
import os
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import (Session, box_mask, pointer_box, program_and_tool_from_argv,  # noqa: E402
                     WINDOW_SIZE)
from scenario import Driver, E2ECase, fixture_sound, guard, write_stereo  # noqa: E402

IDLE_SECONDS = 10.0
# Of one core. The library's own thread for X events takes about 3.5 % of one while the dialog
# waits (0.33 s in 9 s, measured here), and the whole waiting program 4.7 to 5.3 %, the same
# before and after the preview and the drawn course: a bound of 5 % failed now and then on a
# busy machine. A dialog that does not rest uses one core whole.
IDLE_CPU_SHARE = 0.08
IDLE_WINDOWS = 2        # measured at most, the least of them counting
# A modal box open, with nothing to do: it waits for input as the dialog does. Of one core, over
# BOX_SECONDS; measured here 0.0 to 0.2 %, where a box that does not rest uses one core whole.
BOX_CPU_SHARE = 0.03
BOX_SECONDS = 4.0
# A sanitizer build (the sanitizer script sets ASAN_OPTIONS) is charged for its runtime as well;
# a program that does not rest still uses many times this.
if os.environ.get("ASAN_OPTIONS"):
    IDLE_CPU_SHARE *= 2
    BOX_CPU_SHARE *= 2
TYPED_TIMES_TITLE = "Select exactly: m:ss.mmm, seconds, or frames with f"
HELP_FIRST_LINE = "Load a sound file, drag across the strip to select, pick the options,"


def least_cpu_used(s, seconds, share, windows=IDLE_WINDOWS, what="idle"):
    """The program's own processor time (from /proc) in the least of up to `windows` windows of
    `seconds`: other jobs on the machine inflate what a resting program is charged, so another
    window is measured when one is over share * seconds; a program that does not rest is over in
    every one."""
    used = None
    for _ in range(windows):
        before = s.cpu_seconds()
        time.sleep(seconds)
        window = s.cpu_seconds() - before
        print("\n%s: %.2f s of CPU in %.0f s" % (what, window, seconds), file=sys.stderr)
        used = window if used is None else min(used, window)
        if used <= share * seconds:
            break
    return used


class ScreenTestCase(E2ECase):
    def session(self, args=()):
        return Session(self.PROGRAM, self.RENDER_TOOL, args=args)

    def assert_picture(self, d, image, expected, mask):
        problem = d.mismatch(image, expected, mask)
        if problem:
            self.fail(problem)

    def escape_and_see_redraw(self, d, before):
        """Esc closes the dialog, which opens again at once. To see that it did, a Tab first
        gives a control the keyboard focus, drawn as a dotted frame: a dialog opened anew has
        no focus, so the frame must go and the picture be `before` again."""
        mask = dialog.dialog_mask()
        d.key("Tab")
        d.wait_for(lambda img: "no focus frame yet" if np.array_equal(img, before) else None,
                   timeout=5, what="a focus frame after Tab")
        d.key("Escape")
        return d.wait_picture(before, mask, "the dialog opened again after Esc")


class FirstOpening(ScreenTestCase):
    # Started without arguments (test_desktop.py starts it with them).
    ARGUMENTS = [()]

    def test_window_and_dialog(self):
        for args in self.ARGUMENTS:
            with self.subTest(arguments=" ".join(args) or "none"), self.session(args) as s, \
                    Driver(self, s) as d:
                screen = d.open()
                geometry = s.window_geometry()
                self.assertEqual((geometry["width"], geometry["height"]), WINDOW_SIZE)
                self.assertEqual(s.window_title(), "Twirlix", "the program's name, no file held")
                expected = dialog.expected_window(s.renderer, dialog.State())
                with self.subTest("controls, choices, slider positions and texts"):
                    self.assert_picture(d, screen, expected, dialog.dialog_mask(with_view=False))
                with self.subTest("the window around the dialog is white"):
                    self.assert_picture(d, screen, expected, dialog.window_mask(with_view=False))

    def test_idle_dialog_then_quit(self):
        with self.session() as s, Driver(self, s) as d:
            d.open()
            used = least_cpu_used(s, IDLE_SECONDS, IDLE_CPU_SHARE)
            self.assertLessEqual(used, IDLE_CPU_SHARE * IDLE_SECONDS,
                                 "the waiting dialog used %.2f s of CPU in %.0f s"
                                 % (used, IDLE_SECONDS))
            # The window's close button quits as "quit" does: nothing is loaded, nothing asked.
            s.close_window()
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(s.stdout_text(), "", "nothing is loaded, so nothing is dumped")


class ModalBoxesRest(ScreenTestCase):
    # name, how the box opens, a text it shows, the key that closes it.
    BOXES = [
        ("typed times", lambda d: d.key("ctrl+t"), TYPED_TIMES_TITLE, "Escape"),
        ("help", lambda d: d.press("help"), HELP_FIRST_LINE, "Return"),
    ]

    def test_open_boxes_leave_the_processor_alone(self):
        values = fixture_sound(5 * 44100, 12)
        with self.session() as s, Driver(self, s) as d:
            d.open()
            write_stereo(d.path("song.wav"), values)
            d.load("song.wav", values)  # the typed times need a sample
            before = d.wait_steady()
            for name, open_box, text, close_key in self.BOXES:
                with self.subTest(name):
                    open_box(d)
                    d.wait_text(text, what="the %s box" % name)
                    # Just after input the dialog looks every 10 ms for half a second.
                    time.sleep(1.0)
                    used = least_cpu_used(s, BOX_SECONDS, BOX_CPU_SHARE, what=name + " box")
                    d.key(close_key)
                    d.wait_picture(before, dialog.dialog_mask(), "the dialog again after the " + name)
                    self.assertLessEqual(used, BOX_CPU_SHARE * BOX_SECONDS,
                                         "the open %s box used %.2f s of CPU in %.0f s"
                                         % (name, used, BOX_SECONDS))


def sweep(x0, y0, x1, y1, step=40):
    """Pointer positions from (x0, y0) to (x1, y1), `step` pixels or less apart in x."""
    count = max(1, -(-abs(x1 - x0) // step), -(-abs(y1 - y0) // step))
    return [(x0 + (x1 - x0) * i // count, y0 + (y1 - y0) * i // count) for i in range(count + 1)]


MID = dialog.BAND_FROM_MIDDLE
vx = dialog.view_x

# name, pointer path in window pixels (one point: a click without motion), expected range.
SELECTIONS = [
    ("left to right", sweep(vx(100), MID, vx(300), MID), (100, 300)),
    ("right to left", sweep(vx(600), MID, vx(250), MID), (250, 600)),
    ("click without motion", [(vx(450), MID)], (450, 450)),
    ("click on the first column", [(vx(0), MID)], (0, 0)),
    ("click on the last column", [(vx(699), 30)], (699, 699)),
    ("past the left edge", sweep(vx(300), MID, 3, MID), (0, 300)),
    ("leaving the strip downwards", sweep(vx(200), MID, vx(350), 200), (200, 350)),
    ("to the column right of the picture", sweep(vx(650), MID, vx(700), MID), (650, 700)),
    ("past the right edge", sweep(vx(400), MID, 760, 80), (400, 700)),
]


def frame_while_held(path):
    """The range that the strip shows while the button is still down at the end of `path`, or
    None if no frame has been drawn: frames are drawn only for pointer positions that differ
    from the last one seen and lie within the strip's columns and the one past them."""
    x0 = dialog.VIEW[0]
    anchor = path[0][0]
    drawn = [x for x, _ in path[1:] if x0 <= x <= x0 + dialog.VIEW_COLUMNS and x != anchor]
    if not drawn:
        return None
    return min(anchor, drawn[-1]) - x0, max(anchor, drawn[-1]) - x0


class RangeSelection(ScreenTestCase):
    frames_checked = 0

    def check_frame_while_held(self, d, state, picture, column0_seen, path):
        """Before the release: the strip shows the band up to the pointer (or still the old
        one, if no frame was drawn). The drag loop draws without hiding the library's pointer,
        which restores an older background wherever it has been: its places are left out."""
        live = frame_while_held(path)
        if live is None:
            return
        x, y, w, h = dialog.VIEW
        shape = (WINDOW_SIZE[1], WINDOW_SIZE[0])
        mask = (box_mask(shape, [dialog.view_box()])
                & ~box_mask(shape, [pointer_box(px, py) for px, py in path]))
        if not column0_seen:
            mask[:, x] = False
        expected = dialog.expected_window(
            d.s.renderer, dataclasses.replace(state, start=live[0], stop=live[1]), picture)
        d.wait_picture(expected, mask, "the band while the button is held", timeout=3,
                       pointer_held=True)
        self.frames_checked += 1

    def test_drags_and_clicks(self):
        with self.session() as s, Driver(self, s) as d:
            first = d.open()
            x, y, w, h = dialog.VIEW
            # The picture holds whatever its memory held (nothing is loaded). Columns 1 to 699
            # show it bare at first; column 0, under the first band, once the band has moved.
            picture = first[y:y + h, x:x + w].copy()
            column0_seen = False
            state = dialog.State()
            # The library draws its pointer from a thread of its own, and the drag loop draws
            # the strip meanwhile without hiding it: now and then a sliver of the pointer stays
            # on the window where it passed outside the strip (seen about once in 15 runs, just
            # under the position slider), and no control repaints it. Those places are left out
            # from then on.
            shape = (WINDOW_SIZE[1], WINDOW_SIZE[0])
            checked = dialog.dialog_mask()
            for name, path, (start, stop) in SELECTIONS:
                with self.subTest(name):
                    if len(path) == 1:
                        d.click(path[0])
                    else:
                        d.drag(path, while_held=lambda: self.check_frame_while_held(
                            d, state, picture, column0_seen, path))
                        checked &= ~box_mask(shape, [pointer_box(px, py) for px, py in path
                                                     if not y <= py < y + h])
                    state = state.select(start, stop)
                    if not column0_seen and start > 0:
                        shown = d.wait_picture(dialog.expected_window(s.renderer, state),
                                               dialog.dialog_mask(with_view=False),
                                               "the fields of " + name)
                        picture[:, 0] = shown[y:y + h, x]
                        column0_seen = True
                    guard(column0_seen, "the first case leaves column 0 bare")
                    d.wait_picture(dialog.expected_window(s.renderer, state, picture),
                                   checked, "the range of " + name)

            with self.subTest("the band at the first opening covers column 0 alone"):
                self.assert_picture(d, first,
                                    dialog.expected_window(s.renderer, dialog.State(), picture),
                                    dialog.dialog_mask())

            guard(state.stop == 700, "the last case ends on the right edge")
            guard(self.frames_checked > 0, "a frame was checked while the button was held")
            with self.subTest("redraws leave the column right of the picture white"):
                screen = d.grab()
                for _ in range(3):
                    screen = self.escape_and_see_redraw(d, screen)
                column = screen[y:y + h, x + w]
                self.assertTrue(np.all(column == 255),
                                "column %d: %s" % (x + w, np.unique(column.reshape(-1, 3), axis=0)))
                self.assert_picture(d, screen,
                                    dialog.expected_window(s.renderer, state, picture), checked)


class ChoicesOutliveCommands(ScreenTestCase):
    POSITION_CLICK = 0.5  # where on the position slider's track the user clicks

    def make_choices(self, d):
        """Picks the other radio button of every group, moves both sliders and selects a
        range; returns the state that the dialog should show and the screen."""
        s = d.s
        state = dialog.State()
        for radio in ("0-180-0", "left", "smooth"):
            d.click(dialog.radio_spot(radio))
            state = state.choose(radio)
        d.click(dialog.slider_spot("position", self.POSITION_CLICK))
        d.click(dialog.slider_spot("rotations", 1.0))
        d.drag(sweep(dialog.view_x(120), dialog.BAND_FROM_MIDDLE,
                     dialog.view_x(480), dialog.BAND_FROM_MIDDLE))
        state = state.select(120, 480)
        # Wait for the fields: the drag closed the dialog, and it has opened again.
        d.wait_picture(dialog.expected_window(s.renderer, state),
                       dialog.dialog_mask(with_view=False) & self.fields_mask(),
                       "the fields after the selection")
        screen = d.wait_steady()
        position = dialog.slider_value(s.renderer, screen, "position")
        rotations = dialog.slider_value(s.renderer, screen, "rotations")
        self.assertEqual(rotations, 7, "the rotations slider at its right end")
        self.assertIsNotNone(position, "the position slider is not drawn as a stock slider")
        self.assertLessEqual(abs(position - self.POSITION_CLICK * 700), 10,
                             "the position slider's handle is not where it was clicked")
        state.sliders = dict(state.sliders, position=position, rotations=rotations)
        return state, screen

    @staticmethod
    def fields_mask():
        shape = (WINDOW_SIZE[1], WINDOW_SIZE[0])
        mask = np.zeros(shape, dtype=bool)
        for name in dialog.FIELDS:
            c = dialog.BY_NAME[name]
            mask[c.y:c.y + c.h, c.x:c.x + 8 * 24] = True
        return mask

    def test_choices_outlive_reopening(self):
        with self.session() as s, Driver(self, s) as d:
            d.open()
            state, before = self.make_choices(d)
            with self.subTest("the choices show"):
                self.assert_picture(d, before, dialog.expected_window(s.renderer, state),
                                    dialog.dialog_mask(with_view=False))

            with self.subTest("Esc"):
                self.escape_and_see_redraw(d, before)

            for name, dismiss_key in dialog.REOPENING_BUTTONS.items():
                with self.subTest(name):
                    c = dialog.BY_NAME[name]

                    def pressed_look(img, c=c):
                        box = (slice(c.y, c.y + c.h), slice(c.x, c.x + c.w))
                        return "drawn as before" if np.array_equal(img[box], before[box]) else None

                    # While held the button is drawn pressed; when the dialog closes it is left
                    # so, and only the dialog opened anew draws it released again.
                    d.press(name, while_held=lambda: d.wait_for(
                        pressed_look, timeout=3, what="the button drawn pressed"))
                    if dismiss_key:
                        # A message box covers more than the dialog's own controls.
                        outside = dialog.window_mask() & ~dialog.dialog_mask()
                        d.wait_for(lambda img: None if np.any(np.any(img != before, axis=2)
                                                              & outside) else "no message box",
                                   timeout=5, what="the message box of " + name)
                        d.key(dismiss_key)
                    d.wait_picture(before, dialog.dialog_mask(),
                                   "the dialog opened again after " + name)

            with self.subTest("the sliders still hold their values"):
                screen = d.wait_steady()
                self.assertEqual(dialog.slider_value(s.renderer, screen, "position"),
                                 state.sliders["position"])
                self.assertEqual(dialog.slider_value(s.renderer, screen, "rotations"),
                                 state.sliders["rotations"])


class WithoutDisplay(E2ECase):
    def test_message_and_status(self):
        with tempfile.TemporaryDirectory(prefix="twirlix-e2e-") as home:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
            env["HOME"] = home
            proc = subprocess.run([self.PROGRAM], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        lines = (proc.stdout + proc.stderr).decode("utf-8", "replace").splitlines()
        self.assertIn("Unable to set the graphics mode", lines, lines)
        after = lines.index("Unable to set the graphics mode") + 1
        self.assertTrue(after < len(lines) and lines[after].strip(),
                        "the library's error text should follow on the next line: %r" % lines)
        self.assertEqual(proc.returncode, 255, "exit status (-1)")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
