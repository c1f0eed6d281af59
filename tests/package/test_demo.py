#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the demo sound the build leaves in samples/demo.wav.

    test_demo.py DEMO.wav [MAKE_DEMO]

It must be a plain 16-bit stereo PCM WAV the program accepts, a few seconds long, with all of
its sound in the left channel (the right one exactly 0) and a beat at 120 a minute that can be
heard: loud just after each beat, nearly silent just before the next. With MAKE_DEMO given, a
second run of the generator must write the very same file.
"""
import array
import os
import subprocess
import sys
import tempfile
import wave

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def rms(values):
    return (sum(v * v for v in values) / len(values)) ** 0.5 if values else 0.0


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        head = f.read(12)
    check(head[:4] == b"RIFF" and head[8:12] == b"WAVE", "RIFF/WAVE header")

    with wave.open(path, "rb") as w:  # reads only uncompressed PCM
        channels, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        data = w.readframes(frames)
    check(channels == 2, f"stereo (channels = {channels})")
    check(width == 2, f"16-bit (sample width = {width} bytes)")
    check(rate == 44100, f"44100 Hz (rate = {rate})")
    seconds = frames / rate if rate else 0
    check(2.0 <= seconds <= 8.0, f"a few seconds long ({seconds:.3f} s)")
    if channels != 2 or width != 2 or rate == 0:
        return

    values = array.array("h")
    values.frombytes(data)
    if sys.byteorder == "big":
        values.byteswap()
    left, right = values[0::2], values[1::2]
    nonzero_right = sum(1 for v in right if v != 0)
    check(nonzero_right == 0, f"right channel silent, all 0 ({nonzero_right} values are not)")
    peak = max(abs(v) for v in left)
    check(8000 <= peak < 32767, f"left channel loud and unclipped (peak {peak})")

    # 120 beats a minute: a beat every 0.5 s. Just after each beat the left channel must be far
    # louder than in the 50 ms before the next one.
    beat = rate // 2
    window = rate // 20
    beats = frames // beat
    check(beats >= 4, f"at least four beats ({beats})")
    weak = []
    for b in range(beats):
        on = rms(left[b * beat: b * beat + window])
        before_next = rms(left[(b + 1) * beat - window: (b + 1) * beat])
        if not on > 5 * before_next:
            weak.append(f"beat {b}: {on:.0f} after it, {before_next:.0f} before the next")
    check(not weak, "every beat stands out: " + ("yes" if not weak else "; ".join(weak)))

    if len(sys.argv) > 2:
        with tempfile.TemporaryDirectory() as tmp:
            again = os.path.join(tmp, "again.wav")
            subprocess.run([sys.argv[2], again], check=True)
            with open(path, "rb") as a, open(again, "rb") as b:
                check(a.read() == b.read(), "a second run of the generator writes the same file")


if __name__ == "__main__":
    main()
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failed check(s)")
    sys.exit(1 if failures else 0)
