# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the README's screenshot from the real program in a private headless X server.

    /usr/bin/python3 tests/e2e/make_screenshot.py build/twirlix docs/screenshot.png \\
        [--load build/samples/demo.wav] [--select 175 525] [--twist] [--scale K]

--load opens the file through the program's "load" button and file selector; --select drags
across the strip from one view column to another; --twist then presses "Do the Twist" with the
dialog's first options; --scale draws the window K times larger (on a screen large enough for
it) and takes it as drawn. The pointer leaves the window before the picture is taken, so the
library does not draw it.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
from harness import Session, write_png  # noqa: E402


def load_through_selector(s, path):
    """"load", then in the file selector: End, erase the line, type the path, Return."""
    before = s.screenshot()
    s.press(*dialog.centre("load"))
    s.wait_for(lambda img: None if (img != before).any() else "no file selector", timeout=10,
               what="the file selector")
    time.sleep(0.3)
    s.key("End")
    s.xdotool("key", "--repeat", "80", "--delay", "5", "BackSpace")
    s.xdotool("type", "--delay", "20", os.path.abspath(path))
    s.xdotool("key", "Return")
    s.park()
    time.sleep(1.0)
    s.wait_steady()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("out")
    parser.add_argument("--load", metavar="WAV")
    parser.add_argument("--select", nargs=2, type=int, metavar=("FROM", "TO"))
    parser.add_argument("--twist", action="store_true")
    parser.add_argument("--scale", type=int, default=1, metavar="K")
    args = parser.parse_args()
    k = args.scale
    with Session(args.program, args=["--scale", str(k)], scale=k,
                 screen="%dx%dx24" % (max(1024, 800 * k + 100), max(768, 550 * k + 100))) as s:
        dialog.open_session(s)
        if args.load:
            load_through_selector(s, args.load)
        if args.select:
            y = dialog.BAND_FROM_MIDDLE
            x0, x1 = (dialog.view_x(c) for c in args.select)
            step = 40 if x1 >= x0 else -40
            path = [(x, y) for x in range(x0, x1, step)] + [(x1, y)]
            s.drag(path)
            s.park()
            time.sleep(0.5)
        if args.twist:
            s.press(*dialog.centre("Do the Twist"))
            s.park()
            time.sleep(0.5)
        s.pointer_off_window()  # the library draws no pointer then
        s.wait_steady()
        image = s.screenshot_as_drawn()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write_png(args.out, image)
    print("wrote %s (%dx%d)" % (args.out, image.shape[1], image.shape[0]))


if __name__ == "__main__":
    main()
