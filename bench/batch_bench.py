# SPDX-License-Identifier: GPL-3.0-or-later
"""The batch mode's time and peak memory on a long file, beside sox and ffmpeg turning the same
file by a fixed matrix and writing it, in the same run: a 16-bit WAV at 44.1 kHz and a 24-bit WAV
at 48 kHz, each of `minutes` of stereo (a tone on the left, brown noise on the right, made by sox).

  /usr/bin/python3 bench/batch_bench.py PATH/twirlix [rounds [minutes [folder [16|24|both]]]]
                                       (default: 3 rounds, 60 minutes, /tmp, both)

Each round runs, on the whole length:
  - twirlix --twist (linear, one rotation) and twirlix --twist --fit --fade 20 (which reads the
    input twice: first for the gain), each writing a WAV of the input's precision;
  - sox IN OUT remix 1v0.7071,2v-0.7071 1v0.7071,2v0.7071 (an eighth of a turn);
  - ffmpeg -i IN -af pan=stereo|c0=0.7071*c0-0.7071*c1|c1=0.7071*c0+0.7071*c1 OUT, in the
    input's precision (pcm_s16le or pcm_s24le).
Peak memory is the child's VmHWM (its ru_maxrss, from wait4) and the largest RssAnon seen in
/proc/PID/status, read every 5 ms while it runs. Each output is removed once measured. The
program's save makes its file durable (fsync) before it renames it; sox and ffmpeg do not, and
the program pays for it here. Prints every figure, then for each file the medians and the ratios
twirlix / sox and twirlix / ffmpeg of time and of peak memory (VmHWM); a tool that is not
installed is left out.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time


def run_measured(args):
    """Runs `args` (its output thrown away); gives (seconds, VmHWM in KiB, peak RssAnon in KiB)."""
    start = time.monotonic()
    child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    rss_anon = 0
    status_path = "/proc/%d/status" % child.pid
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            break
        try:
            with open(status_path) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        rss_anon = max(rss_anon, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.005)
    seconds = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    errors = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if child.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], child.returncode, errors))
    return seconds, usage.ru_maxrss, rss_anon


def make_input(path, bits, rate, minutes):
    subprocess.run(["sox", "-n", "-r", str(rate), "-b", str(bits), "-c", "2", path,
                    "synth", str(minutes * 60), "sine", "440", "brownnoise", "vol", "0.9"],
                   check=True)


def commands(program, bits, source, out):
    """The commands each round times, by name: None where the tool is not installed."""
    seconds = "100000"
    rotate = "pan=stereo|c0=0.7071*c0-0.7071*c1|c1=0.7071*c0+0.7071*c1"
    return {
        "twirlix": [program, "--twist", "--from", "0", "--to", seconds, source, "-o", out],
        "twirlix --fit --fade 20": [program, "--twist", "--from", "0", "--to", seconds, "--fit", "--fade", "20",
                                    source, "-o", out],
        "sox": ["sox", source, out, "remix", "1v0.7071,2v-0.7071", "1v0.7071,2v0.7071"]
        if shutil.which("sox") else None,
        "ffmpeg": ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source, "-af", rotate,
                   "-c:a", "pcm_s16le" if bits == 16 else "pcm_s24le", out]
        if shutil.which("ffmpeg") else None,
    }


def bench_file(program, rounds, minutes, folder, bits):
    rate = 44100 if bits == 16 else 48000
    source = os.path.join(folder, "batch-bench-%d.wav" % bits)
    out = os.path.join(folder, "batch-bench-%d-out.wav" % bits)
    make_input(source, bits, rate, minutes)
    print("%d-bit stereo at %d Hz, %d minutes: %.0f MB" % (bits, rate, minutes, os.path.getsize(source) / 1e6))
    figures = {}
    try:
        for r in range(rounds):
            for name, args in commands(program, bits, source, out).items():
                if args is None:
                    continue
                seconds, hwm, anon = run_measured(args)
                os.remove(out)
                figures.setdefault(name, []).append((seconds, hwm, anon))
                print("  round %d %-24s %7.2f s  VmHWM %8.1f MiB  RssAnon %8.1f MiB"
                      % (r + 1, name, seconds, hwm / 1024, anon / 1024), flush=True)
    finally:
        os.remove(source)
        if os.path.exists(out):
            os.remove(out)
    medians = {name: tuple(statistics.median(f[k] for f in runs) for k in range(3))
               for name, runs in figures.items()}
    for name, (seconds, hwm, anon) in medians.items():
        print("  median %-24s %7.2f s  VmHWM %8.1f MiB  RssAnon %8.1f MiB" % (name, seconds, hwm / 1024, anon / 1024))
    for ours in ("twirlix", "twirlix --fit --fade 20"):
        for other in ("sox", "ffmpeg"):
            if other in medians:
                print("  %s / %s: time %.2f, peak memory %.2f"
                      % (ours, other, medians[ours][0] / medians[other][0], medians[ours][1] / medians[other][1]))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    program = os.path.abspath(argv[1])
    rounds = int(argv[2]) if len(argv) > 2 else 3
    minutes = int(argv[3]) if len(argv) > 3 else 60
    folder = argv[4] if len(argv) > 4 else "/tmp"
    which = argv[5] if len(argv) > 5 else "both"
    for bits in ((16, 24) if which == "both" else (int(which),)):
        bench_file(program, rounds, minutes, folder, bits)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
