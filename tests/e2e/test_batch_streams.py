# SPDX-License-Identifier: GPL-3.0-or-later
"""The batch mode in a pipe, without a display: "-" as the input reads standard input, "-o -"
writes standard output, and what comes out is byte for byte the file the same twist writes
under a name of that format (a 16-bit WAV as WAV, a 24-bit FLAC with --type flac, and others),
whether standard input is a file or a pipe; the line goes to standard error, never into the
sound. A damaged input on standard input is refused as the same file by name is, with the same
status; the temporary files go, and the window refuses "-".

Run: /usr/bin/python3 test_batch_streams.py PATH/twirlix PATH/e2e_render
"""

import collections
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import program_and_tool_from_argv  # noqa: E402
from scenario import E2ECase, Expect, expect_tool  # noqa: E402

TWIST = ["--twist", "--from", "0.5", "--to", "1.5"]

# An input of expect.cpp's FORMATS at `rate`, its values from make(frames, seed), and what it is
# written as: --type's name (None: none, WAV), which is the named output's extension.
Stream = collections.namedtuple("Stream", "name format rate make type")


def integers(bits):
    def make(frames, seed):
        rng = np.random.default_rng(seed)
        full = 1 << (bits - 1)
        return rng.integers(-full // 2, full // 2, size=(frames, 2)).astype(np.int32)
    return make


def floats(frames, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / 44100
    tone = 0.4 * np.sin(2 * np.pi * 440 * t)
    return (np.stack([tone, -tone], axis=1) + rng.normal(0, 0.05, (frames, 2))).astype(np.float32)


STREAMS = [
    Stream("a 16-bit WAV as WAV", "wav-16", 44100, integers(16), None),
    Stream("a 24-bit FLAC as FLAC", "flac-24", 48000, integers(24), "flac"),
    Stream("a 24-bit AIFF as CAF", "aiff-24", 44100, integers(24), "caf"),
    Stream("a float WAV as W64", "wav-float", 44100, floats, "w64"),
    Stream("an MP3 as FLAC", "mp3", 44100, floats, "flac"),
]


def run(program, args, cwd, env, stdin=None, data=None):
    """The program without a display, its standard input the open file `stdin` or a pipe fed
    `data`; standard output and standard error as bytes."""
    return subprocess.run([program] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120,
                          **({"input": data} if data is not None else {"stdin": stdin or subprocess.DEVNULL}))


class BatchStreams(E2ECase):
    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="twirlix-streams-")
        self.addCleanup(shutil.rmtree, self.files, True)
        # The program's own temporary files go in a folder the test watches.
        self.tmp = os.path.join(self.files, "tmp")
        os.mkdir(self.tmp)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")}
        self.env["TMPDIR"] = self.tmp

    def path(self, name):
        return os.path.join(self.files, name)

    def assert_no_temporaries(self):
        self.assertEqual(os.listdir(self.tmp), [])

    def test_standard_output_is_the_named_file_byte_for_byte(self):
        expect = Expect(expect_tool(self.RENDER_TOOL), self.files)
        for i, s in enumerate(STREAMS):
            with self.subTest(s.name):
                source = self.path("in-%d.%s" % (i, s.format.split("-")[0]))
                expect.write_sound(source, s.format, s.make(2 * s.rate, i), s.rate)
                named = self.path("named-%d.%s" % (i, s.type or "wav"))
                by_name = run(self.PROGRAM, TWIST + [source, "-o", named], self.files, self.env)
                self.assertEqual((by_name.returncode, by_name.stderr), (0, b""))
                with open(named, "rb") as f:
                    written = f.read()
                # The line by name, as it reads with the streams in place of the names.
                line = by_name.stdout.replace(source.encode(), b"standard input", 1)
                line = line.replace((" into " + named).encode(), b" into standard output", 1)
                self.assertRegex(line, rb"^Twisted .* of standard input into standard output[ :]")
                typed = ["--type", s.type] if s.type else []
                with open(source, "rb") as f:
                    content = f.read()
                    f.seek(0)
                    for how, streamed in (("redirected", run(self.PROGRAM, TWIST + ["-", "-o", "-"] + typed,
                                                             self.files, self.env, stdin=f)),
                                          ("piped", run(self.PROGRAM, TWIST + ["-", "-o", "-"] + typed,
                                                        self.files, self.env, data=content))):
                        with self.subTest(how):
                            self.assertEqual(streamed.returncode, 0, streamed.stderr)
                            self.assertEqual(streamed.stderr, line)
                            self.assertEqual(len(streamed.stdout), len(written))
                            self.assertTrue(streamed.stdout == written,
                                            "standard output differs from %s" % named)
                            self.assert_no_temporaries()
                with self.subTest("a named input to standard output"):
                    to_stdout = run(self.PROGRAM, TWIST + [source, "-o", "-"] + typed, self.files, self.env)
                    self.assertEqual(to_stdout.returncode, 0, to_stdout.stderr)
                    self.assertTrue(to_stdout.stdout == written)
                    self.assertEqual(to_stdout.stderr, by_name.stdout.replace(
                        (" into " + named).encode(), b" into standard output", 1))
                with self.subTest("standard input to a named output"):
                    named_again = self.path("again-%d.%s" % (i, s.type or "wav"))
                    from_stdin = run(self.PROGRAM, TWIST + ["-", "-o", named_again], self.files,
                                     self.env, data=content)
                    self.assertEqual((from_stdin.returncode, from_stdin.stderr), (0, b""))
                    self.assertTrue(from_stdin.stdout.startswith(b"Twisted "), from_stdin.stdout)
                    with open(named_again, "rb") as f:
                        self.assertTrue(f.read() == written)
                self.assert_no_temporaries()

    def test_a_damaged_input_is_refused_alike(self):
        expect = Expect(expect_tool(self.RENDER_TOOL), self.files)
        wav = expect.write_sound(self.path("good.wav"), "wav-16", integers(16)(44100, 1), 44100)
        flac = expect.write_sound(self.path("good.flac"), "flac-24", integers(24)(44100, 2), 44100)
        many = expect.write_sound(self.path("many.wav"), "wav-16",
                                  np.zeros((1000, 6), dtype=np.int32), 44100)
        with open(wav, "rb") as f:
            wav_bytes = f.read()
        with open(flac, "rb") as f:
            flac_bytes = f.read()
        with open(many, "rb") as f:
            many_bytes = f.read()
        damaged = [
            ("garbage", os.urandom(5000)),
            ("empty", b""),
            ("a WAV cut inside its header", wav_bytes[:30]),
            ("a FLAC cut inside its header", flac_bytes[:20]),
            ("a WAV whose format chunk is garbled", wav_bytes[:20] + b"\xff" * 16 + wav_bytes[36:]),
            ("six channels", many_bytes),
        ]
        for name, content in damaged:
            with self.subTest(name):
                bad = self.path("bad.wav")
                with open(bad, "wb") as f:
                    f.write(content)
                by_name = run(self.PROGRAM, TWIST + ["bad.wav", "-o", "out.wav"], self.files, self.env)
                self.assertEqual(by_name.returncode, 1, by_name.stderr)
                self.assertEqual(by_name.stdout, b"")
                self.assertRegex(by_name.stderr, rb"^twirlix: bad\.wav: [^\n]+\n$")
                why = by_name.stderr[len(b"twirlix: bad.wav: "):]
                for out in (["-o", "-"], ["-o", "out.wav"]):
                    with open(bad, "rb") as f:
                        streamed = run(self.PROGRAM, TWIST + ["-"] + out, self.files, self.env, stdin=f)
                    piped = run(self.PROGRAM, TWIST + ["-"] + out, self.files, self.env, data=content)
                    for how, r in (("redirected", streamed), ("piped", piped)):
                        with self.subTest(how + " to " + out[1]):
                            self.assertEqual(r.returncode, by_name.returncode)
                            self.assertEqual(r.stdout, b"")
                            self.assertEqual(r.stderr, b"twirlix: standard input: " + why)
                self.assertFalse(os.path.exists(self.path("out.wav")))
                self.assert_no_temporaries()

    def test_streams_that_cannot_be_used(self):
        wav = Expect(expect_tool(self.RENDER_TOOL), self.files).write_sound(
            self.path("in.wav"), "wav-16", integers(16)(44100, 3), 44100)
        # The shell's "<&-" and ">&-": the program started without the stream.
        for args, closed, says in ((TWIST + ["-", "-o", "out.wav"], 0, b"cannot read standard input: "),
                                   (TWIST + [wav, "-o", "-"], 1, b"cannot write standard output: ")):
            with self.subTest(says.decode()):
                r = subprocess.run(["/bin/sh", "-c", 'exec "$@" %d>&-' % closed, "sh", self.PROGRAM] + args,
                                   cwd=self.files, env=self.env, stderr=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL if closed == 0 else None,
                                   stdin=subprocess.DEVNULL if closed == 1 else None, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, b"^twirlix: " + says + rb"Bad file descriptor\n$")
                self.assertFalse(os.path.exists(self.path("out.wav")))
                self.assert_no_temporaries()
        with self.subTest("a reader that goes away"):
            # head reads a little and leaves; the program says so and cleans up.
            r = subprocess.run(["/bin/sh", "-c", '"$@" | head -c 10 > /dev/null', "sh", self.PROGRAM]
                               + TWIST + [wav, "-o", "-"], cwd=self.files, env=self.env,
                               stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(r.stderr, b"twirlix: cannot write standard output: Broken pipe\n")
            self.assert_no_temporaries()

    def test_the_window_refuses_standard_input(self):
        for args in (["-"], ["--", "-"]):
            with self.subTest(" ".join(args)):
                r = run(self.PROGRAM, args, self.files, self.env)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(r.stderr, rb"^twirlix: the window needs a file: - \(standard input\) "
                                           rb"is read only by --twist .*\(usage: twirlix .*\)\n$")


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
