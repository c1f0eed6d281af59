# SPDX-License-Identifier: GPL-3.0-or-later
"""How often the program wakes while nothing happens, and what processor time that costs: with
a sample loaded and the pointer resting on the window, then with each modal box open in turn
(the typed times, the help text, a message box, the file selector), and, for comparison, while
the sample plays (the play head and the stereo field are drawn then: not at rest). Then how
soon a key is answered at rest: the time from a Tab sent through XTest, a second after the last
input, to the window showing the keyboard focus moved (read back every millisecond or so).

A wake-up is a switch of one of the program's threads back onto a processor: the voluntary and
involuntary context switches of every thread (/proc/PID/task/*/status) over the measured
seconds. The processor time is the program's user and system time (/proc/PID/stat). Each
program named is measured in a session of its own (its own Xvfb and sound server), one after
the other, so that two builds, before and after a change, can be set side by side:

  /usr/bin/python3 bench/idle_rest.py PROGRAM [PROGRAM ...] [--seconds S] [--rounds N]

Run by hand (not a ctest). With several rounds the median of each figure is printed.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from harness import HarnessError, Session  # noqa: E402
from scenario import FastX, fixture_sound, write_stereo  # noqa: E402

SOUND_SECONDS = 40
HELP_BUTTON = (215, 170)   # the middle of "help" in the window's pixels
ABOUT_BUTTON = (275, 170)  # and of "about", whose box is the library's alert


def thread_switches(pid):
    """{thread id: (name, voluntary + involuntary context switches so far)}."""
    got = {}
    folder = "/proc/%d/task" % pid
    for tid in os.listdir(folder):
        try:
            with open(os.path.join(folder, tid, "status")) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue  # the thread ended meanwhile
        got[int(tid)] = (fields["Name"].strip(), int(fields["voluntary_ctxt_switches"])
                         + int(fields["nonvoluntary_ctxt_switches"]))
    return got


def measure(s, seconds):
    """(wake-ups a second, % of a core, {thread: wake-ups a second}) over `seconds`."""
    pid = s.app.pid
    cpu0, switches0, t0 = s.cpu_seconds(), thread_switches(pid), time.monotonic()
    time.sleep(seconds)
    cpu1, switches1, t1 = s.cpu_seconds(), thread_switches(pid), time.monotonic()
    elapsed = t1 - t0
    per_thread = {}
    for tid, (name, count) in switches1.items():
        before = switches0.get(tid, (name, 0))[1]
        label = "main" if tid == pid else "%s/%d" % (name, tid)
        per_thread[label] = (count - before) / elapsed
    return sum(per_thread.values()), 100 * (cpu1 - cpu0) / elapsed, per_thread


def wait_until(s, probe, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        image = s.screenshot()
        if probe(image):
            return image
        if s.app.poll() is not None:
            raise HarnessError("the program ended while waiting for " + what)
        if time.monotonic() > deadline:
            raise HarnessError("timed out waiting for " + what)
        time.sleep(0.05)


def differs(a, b):
    return bool(np.any(a != b))


# Each state: its name, how it is reached from the dialog at rest, and how it is left again.
STATES = [
    ("at rest", None, None),
    ("typed times box", lambda s: s.key("ctrl+t"), lambda s: s.key("Escape")),
    ("help box", lambda s: s.press(*HELP_BUTTON), lambda s: s.key("Return")),
    ("message box", lambda s: s.press(*ABOUT_BUTTON), lambda s: s.key("Return")),
    ("file selector", lambda s: s.key("ctrl+o"), lambda s: s.key("Escape")),
    ("playing", lambda s: s.key("space"), lambda s: s.key("space")),
]


def key_answers(s, count=12):
    """Seconds from each of `count` Tabs at rest to the window changing; None where it did not
    within half a second (a control that takes the focus without showing it)."""
    x = FastX(s.display, s.window)
    times = []
    try:
        for _ in range(count):
            time.sleep(1.0)
            before = x.grab(0, 0, 800, 550)
            start = time.monotonic()
            x.key("Tab", hold=0.001)
            answered = None
            while time.monotonic() - start < 0.5:
                if differs(x.grab(0, 0, 800, 550), before):
                    answered = time.monotonic() - start
                    break
            times.append(answered)
    finally:
        x.close()
    return times


def run_session(program, seconds):
    """{state: (wake-ups a second, % of a core, per thread)} for one run of `program`."""
    results = {}
    with Session(program, sound=True) as s:
        path = os.path.join(s.dir, "song.wav")
        write_stereo(path, fixture_sound(SOUND_SECONDS * 44100, 7), 44100)
        s.procs.end(s.app)
        s.args = [path]
        s._start_program()
        time.sleep(2.0)
        s.park()
        rest = s.wait_steady(settle=0.5)
        for name, enter, leave in STATES:
            if enter is not None:
                enter(s)
                if name != "playing":
                    wait_until(s, lambda img: differs(img, rest), "the " + name)
                    s.wait_steady(settle=0.3)
                else:
                    time.sleep(0.5)
            time.sleep(1.0)
            results[name] = measure(s, seconds)
            if leave is not None:
                leave(s)
                if name != "playing":
                    wait_until(s, lambda img: not differs(img, rest), "the dialog again after the " + name)
                time.sleep(1.0)
                s.park()
                rest = s.wait_steady(settle=0.5)
        answers = [t for t in key_answers(s) if t is not None]
        results["key answered"] = answers
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--threads", action="store_true", help="also the wake-ups of each thread")
    args = parser.parse_args()
    runs = {p: [] for p in args.programs}
    for r in range(args.rounds):
        for program in args.programs:
            got = run_session(program, args.seconds)
            runs[program].append(got)
            for name, (wakes, cpu, threads) in ((n, v) for n, v in got.items() if n != "key answered"):
                print("round %d, %s, %s: %.0f wake-ups/s, %.2f%% of a core" % (
                    r + 1, program, name, wakes, cpu), flush=True)
                if args.threads:
                    for label, rate in sorted(threads.items(), key=lambda t: -t[1]):
                        if rate >= 0.5:
                            print("    %-24s %7.1f/s" % (label, rate))
    print()
    width = max(len(p) for p in args.programs)
    print("%-16s  " % "" + "  ".join("%*s" % (max(width, 22), p) for p in args.programs))
    for name, _, _ in STATES:
        cells = []
        for program in args.programs:
            wakes = statistics.median(got[name][0] for got in runs[program])
            cpu = statistics.median(got[name][1] for got in runs[program])
            cells.append("%*s" % (max(width, 22), "%.0f/s, %.2f%%" % (wakes, cpu)))
        print("%-16s  " % name + "  ".join(cells))
    cells = []
    for program in args.programs:
        answers = [t for got in runs[program] for t in got["key answered"]]
        cells.append("%*s" % (max(width, 22), "%.1f ms, at most %.1f" % (
            1000 * statistics.median(answers), 1000 * max(answers)) if answers else "none"))
    print("%-16s  " % "key answered" + "  ".join(cells))


if __name__ == "__main__":
    main()
