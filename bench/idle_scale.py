# SPDX-License-Identifier: GPL-3.0-or-later
"""The program at rest, drawn at 1x and at 2x: its processor time over a few seconds in which
nothing happens (a sample loaded, the pointer resting on the window), and while a sample plays
(the play head, the position field and the stereo field drawn about 40 times a second), with
the ratio of 2x to 1x. The two scales take turns, each round in a session of its own, so that a
busy machine weighs on both alike. Run by hand (not a ctest):

  /usr/bin/python3 bench/idle_scale.py build/twirlix build/e2e_render [rounds [seconds]]
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from harness import Session  # noqa: E402
from scenario import fixture_sound, write_stereo  # noqa: E402


def measure(program, render, k, seconds, playing):
    """Processor seconds per second of the program at scale k, at rest or playing."""
    with Session(program, render, screen="1920x1200x24", args=["--scale", str(k)], scale=k,
                 sound=playing) as s:
        path = os.path.join(s.dir, "song.wav")
        write_stereo(path, fixture_sound(int((seconds + 5) * 44100), 3), 44100)
        s.procs.end(s.app)
        s.args = ["--scale", str(k), path]
        s._start_program()
        time.sleep(2.0)
        s.park()
        if playing:
            s.key("space")
        time.sleep(1.0)
        before = s.cpu_seconds()
        time.sleep(seconds)
        used = s.cpu_seconds() - before
        return used / seconds


def main():
    program, render = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    for playing in (False, True):
        got = {1: [], 2: []}
        for r in range(rounds):
            for k in (1, 2):
                got[k].append(measure(program, render, k, seconds, playing))
                print("%s round %d, %dx: %.2f%% of a core" % ("playing" if playing else "at rest", r + 1, k,
                                                            100 * got[k][-1]), flush=True)
        one, two = statistics.median(got[1]), statistics.median(got[2])
        print("%s: median %.2f%% at 1x, %.2f%% at 2x: ratio %.2f" % (
            "playing" if playing else "at rest", 100 * one, 100 * two, two / one if one else float("nan")))


if __name__ == "__main__":
    main()
