# SPDX-License-Identifier: GPL-3.0-or-later
"""Tags kept, end to end: a WAV whose LIST/INFO chunk names a title, an artist and a comment is
loaded, twisted and saved through the dialog; the saved file holds the same tags and the
twisted data.

Run: /usr/bin/python3 test_tags.py PATH/twirlix PATH/e2e_render
"""

import os
import struct
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, fixture_sound, guard, write_stereo  # noqa: E402

RATE = 44100
TAGS = {b"INAM": "Night drive", b"IART": "The Twisters", b"ICMT": "take 3, left mic"}


def add_info(path, tags):
    """Appends a LIST/INFO chunk with `tags` to the WAV at `path`."""
    body = b"INFO"
    for key, text in tags.items():
        value = text.encode() + b"\0"
        body += key + struct.pack("<I", len(value)) + value + (b"\0" if len(value) % 2 else b"")
    with open(path, "rb") as f:
        data = f.read()
    data += b"LIST" + struct.pack("<I", len(body)) + body
    data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    with open(path, "wb") as f:
        f.write(data)


def info_tags(path):
    """The LIST/INFO entries of the WAV at `path`, as {key: text}."""
    with open(path, "rb") as f:
        data = f.read()
    tags, pos = {}, 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"LIST" and data[pos + 8:pos + 12] == b"INFO":
            entry, end = pos + 12, pos + 8 + size
            while entry + 8 <= end:
                key, length = data[entry:entry + 4], struct.unpack("<I", data[entry + 4:entry + 8])[0]
                tags[key] = data[entry + 8:entry + 8 + length].split(b"\0")[0].decode()
                entry += 8 + length + (length & 1)
        pos += 8 + size + (size & 1)
    return tags


class Tags(E2ECase):
    def test_save_keeps_the_loaded_files_tags(self):
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            d.open()
            values = fixture_sound(RATE, 51)
            write_stereo(d.path("tagged.wav"), values, RATE)
            add_info(d.path("tagged.wav"), TAGS)
            guard(info_tags(d.path("tagged.wav")) == TAGS, "the fixture holds its tags")
            d.load("tagged.wav", values, RATE)
            d.see("the tagged file loaded")
            d.select(100, 500)
            twisted, _, _ = d.twist(values, RATE)
            d.see("the twisted picture")
            d.save("copy.wav")
            d.see("the status after saving")
            d.wait_file(d.path("copy.wav"))
            saved = info_tags(d.path("copy.wav"))
            for key, text in TAGS.items():
                self.assertEqual(saved.get(key), text, "tag %s in the saved file: %s" % (key, saved))
            np.testing.assert_array_equal(scenario.read_wav(d.path("copy.wav")).values, twisted)
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
