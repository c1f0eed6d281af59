# SPDX-License-Identifier: GPL-3.0-or-later
"""How long the user waits on a long 24-bit recording at 96 kHz (three hours of stereo, about 6.2
GB of data), end to end: the real program under Xvfb with its sound captured, driven with real
keys, each step timed from its key to the screen (or the sound) showing the result, and the
program's resident memory (VmRSS, RssAnon) read after each:

  - open: Return in the file selector -> "Loaded long.wav: ..."
  - play from 2:30:00 (150:00 of a three-hour file; the middle for a shorter one): Shift+Space
    on the typed selection from there to the end -> the first sound in the sound server's
    capture (the time it reaches the device), then Space stops it
  - twist all: Ctrl+A, then the release of "Do the Twist" -> "Twisted 0:00.000 to ..."
  - undo: Ctrl+Z -> "Undid the twist of ..."
  - save: Ctrl+S, Return in the selector -> "Saved long-saved.wav"

The file is made here, in blocks, as RF64: a RIFF file's sizes are 32 bits, so a plain WAV holds
at most 4 GiB of data. The saved file (the twist undone) must hold the same data. Everything goes
into FOLDER (by default $TMPDIR, else /tmp), the undo step's scratch file too, and is removed at
the end; the benchmark refuses to start when FOLDER has not room for the file, its save and the
undo step. It is a benchmark, not a test: run it by hand.

  /usr/bin/python3 bench/e2e_long.py build/twirlix build/e2e_render [FOLDER [HOURS]]
"""

import os
import shutil
import struct
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import dialog  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, format_time  # noqa: E402

RATE = 96000
HOURS = 3.0
FOLDER = os.environ.get("TMPDIR") or "/tmp"
PLAY_FROM_S = 9000  # 2:30:00
BLOCK_FRAMES = 1 << 22
DRIVER_TIMEOUT = float(os.environ.get("LONG_TIMEOUT", "600"))  # seconds a step may take before the benchmark gives up
SPARE_BYTES = 2 << 30  # beside what the benchmark writes, for the rest of the machine


def block_values(first, frames):
    """24-bit values (signed, N x 2) of frames first .. first + frames - 1: a saw on the left, a
    triangle on the right, noise on both, loud throughout."""
    f = np.arange(first, first + frames, dtype=np.int64)
    noise = ((f * 2654435761) >> 7 & 0x3FFFF) - 0x20000
    left = ((f * 37) % 40000 - 20000) * 256 + noise
    tri = (f * 11) % 60000
    right = (np.where(tri < 30000, tri, 60000 - tri) - 15000) * 256 - noise
    return np.stack([left, right], axis=1).astype(np.int32)


def packed_24(values):
    """The little-endian 3-byte values of `values`, frame by frame."""
    return values.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()


def write_rf64(path, frames):
    """A stereo 24-bit RF64 file of `frames` frames of block_values."""
    data_bytes = frames * 6
    with open(path, "wb") as f:
        f.write(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE")
        # ds64: the RIFF size, the data size and the sample count in 64 bits, no table.
        f.write(b"ds64" + struct.pack("<IQQQI", 28, 4 + 36 + 8 + 8 + data_bytes, data_bytes, frames, 0))
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 6, 6, 24))
        f.write(b"data" + struct.pack("<I", 0xFFFFFFFF))
        for first in range(0, frames, BLOCK_FRAMES):
            f.write(packed_24(block_values(first, min(BLOCK_FRAMES, frames - first))))


def data_span(path):
    """(offset, bytes) of the data chunk of the RF64 or WAV file `path`."""
    with open(path, "rb") as f:
        head = f.read(12)
        sizes = {}
        while True:
            chunk = f.read(8)
            if len(chunk) < 8:
                raise AssertionError("%s: no data chunk" % path)
            name, size = chunk[:4], struct.unpack("<I", chunk[4:])[0]
            if name == b"ds64":
                body = f.read(size)
                sizes["data"] = struct.unpack("<Q", body[8:16])[0]
                continue
            if name == b"data":
                if head[:4] == b"RF64" and size == 0xFFFFFFFF:
                    size = sizes["data"]
                return f.tell(), size
            f.seek(size + (size & 1), os.SEEK_CUR)


def same_data(saved, frames):
    """Whether the data of `saved` are the file's values, block by block."""
    offset, size = data_span(saved)
    if size != frames * 6:
        return False
    with open(saved, "rb") as f:
        f.seek(offset)
        for first in range(0, frames, BLOCK_FRAMES):
            n = min(BLOCK_FRAMES, frames - first)
            if f.read(n * 6) != packed_24(block_values(first, n)):
                return False
    return True


def memory_mib(pid):
    """VmRSS and RssAnon of process `pid`, in MiB."""
    got = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmRSS", "RssAnon", "VmHWM"):
                got[key] = int(line.split()[1]) / 1024
    return got


class LongRecording(E2ECase):
    def test_long(self):
        frames = int(HOURS * 3600 * RATE)
        values_mib = frames * 8 / 2**20  # the program holds 24-bit values in 32 bits
        file_bytes = frames * 6 + 80
        need = 2 * file_bytes + frames * 8 + SPARE_BYTES  # the file, its save, the undo step
        free = shutil.disk_usage(FOLDER).free
        if free < need:
            self.skipTest("%s has %.1f GB free; the benchmark needs %.1f GB (the file, its save and "
                          "the undo step): give it another folder" % (FOLDER, free / 1e9, need / 1e9))
        work = tempfile.mkdtemp(prefix="twirlix-long-", dir=FOLDER)
        try:
            self.run_steps(work, frames, values_mib)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def run_steps(self, work, frames, values_mib):
        path = os.path.join(work, "long.wav")
        t0 = time.monotonic()
        write_rf64(path, frames)
        os.sync()
        print("%s: %d frames (%.2f h at %d Hz), %.2f GB, written in %.0f s" % (
            path, frames, frames / RATE / 3600, RATE, os.path.getsize(path) / 1e9,
            time.monotonic() - t0), flush=True)
        env = {"XDG_CACHE_HOME": os.path.join(work, "cache"),
               "XDG_STATE_HOME": os.path.join(work, "state")}
        figures = []
        with Session(self.PROGRAM, self.RENDER_TOOL, sound=True, sound_rate=RATE, extra_env=env) as s, \
                Driver(self, s, timeout=DRIVER_TIMEOUT) as d:
            d.open()

            def step(name, seconds):
                m = memory_mib(s.app.pid)
                figures.append((name, seconds, m))
                print("%-22s %7.3f s   VmRSS %6.0f MiB, RssAnon %6.0f MiB (%.2f x the values)" % (
                    name, seconds, m["VmRSS"], m["RssAnon"], m["RssAnon"] / values_mib), flush=True)

            step("started", 0)
            d.key("ctrl+o")
            d.selector("Load a sample")
            d.type_path(path, enter=False)
            t0 = time.monotonic()
            d.key("Return")
            d.wait_text("Loaded long.wav: ", box=d.status_box(), timeout=600)
            step("open", time.monotonic() - t0)

            start_s = PLAY_FROM_S if frames > PLAY_FROM_S * RATE else frames // RATE // 2
            d.key("ctrl+t")
            d.wait_text("Select exactly: m:ss.mmm, seconds, or frames with f")
            s.xdotool("type", "--delay", "15", format_time(start_s * RATE, RATE))
            d.key("Tab")
            s.xdotool("type", "--delay", "15", format_time(frames, RATE))
            d.key("Return")
            d.wait_text("Selected %s to " % format_time(start_s * RATE, RATE), box=d.status_box())
            since = s.sound.captured_bytes()
            t0 = time.monotonic()
            d.key("shift+space")
            heard_after = None
            while heard_after is None:
                self.assertLess(time.monotonic() - t0, 60, "nothing was heard")
                recording = s.sound.read(since, s.sound.captured_bytes())
                if np.any(np.abs(recording.astype(np.int32)) > 2):
                    # The sound server writes to its capture as the device plays: the first
                    # sound there is the first that reached the device (seen within 10 ms).
                    heard_after = time.monotonic() - t0
                time.sleep(0.01)
            step("play from %s" % format_time(start_s * RATE, RATE), heard_after)
            d.key("space")
            d.wait_play_label("play", "the play stopped", timeout=30)

            d.key("ctrl+a")
            d.wait_text("Selected the whole sample", box=d.status_box())
            # The button acts on its release: the clock starts before the release is sent.
            sx, sy = d._screen(*dialog.centre("Do the Twist"))
            s.xdotool("mousemove", "--sync", sx + 9, sy + 7, "sleep", 0.03, "mousemove", "--sync",
                      sx, sy, "sleep", 0.03, "mousedown", "1", "sleep", 0.1)
            t0 = time.monotonic()
            s.xdotool("mouseup", "1")
            d.wait_text("Twisted 0:00.000 to ", box=d.status_box(), timeout=600)
            step("twist all", time.monotonic() - t0)

            t0 = time.monotonic()
            d.key("ctrl+z")
            d.wait_text("Undid the twist of ", box=d.status_box(), timeout=600)
            step("undo", time.monotonic() - t0)

            saved = os.path.join(work, "long-saved.wav")
            d.key("ctrl+s")
            d.selector("Save the sample")
            d.type_path(saved, enter=False)
            t0 = time.monotonic()
            d.key("Return")
            d.wait_text("Saved long-saved.wav", box=d.status_box(), timeout=600)
            step("save", time.monotonic() - t0)
            print("peak resident memory of the program: %.0f MiB (%.2f x the %.0f MiB of the values)"
                  % (figures[-1][2]["VmHWM"], figures[-1][2]["VmHWM"] / values_mib, values_mib))
            d.press("quit")
            s.wait_exit(timeout=120)
        self.assertTrue(same_data(saved, frames), "the saved file holds other data than the loaded one")
        print("the saved file (the twist undone) holds the loaded data")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    if len(rest) > 1:
        FOLDER = rest[1]
    if len(rest) > 2:
        HOURS = float(rest[2])
    unittest.main(argv=rest[:1], verbosity=2)
