#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the program's RGBA PNG icon into a C++ source that defines it as XPM data, the form
in which the library shows a window's icon under X11.

    png_to_xpm.py ICON.png OUTPUT.cpp NAME

Pixels less than half opaque become transparent ("None"); the others keep their colour.
"""
import struct
import sys
import zlib

# Characters that may stand for a colour: printable, and neither '"' nor '\\'.
CODE_CHARS = [chr(c) for c in range(35, 127) if chr(c) != "\\"]


def read_rgba_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: not a PNG" % path)
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = ihdr
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit("%s: not an 8-bit RGBA PNG without interlace" % path)
    raw = zlib.decompress(idat)
    stride = 4 * width
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            up_left = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def main():
    png, out, name = sys.argv[1:4]
    width, height, rows = read_rgba_png(png)
    pixels = [[None if r[4 * x + 3] < 128 else "#%02x%02x%02x" % tuple(r[4 * x:4 * x + 3])
               for x in range(width)] for r in rows]
    colours = sorted({p for row in pixels for p in row if p is not None})
    per_pixel = 1
    while len(CODE_CHARS) ** per_pixel < len(colours) + 1:
        per_pixel += 1

    def code(i):
        text = ""
        for _ in range(per_pixel):
            text = CODE_CHARS[i % len(CODE_CHARS)] + text
            i //= len(CODE_CHARS)
        return text

    codes = {None: code(0)}
    for i, c in enumerate(colours, start=1):
        codes[c] = code(i)
    lines = ['"%d %d %d %d"' % (width, height, len(codes), per_pixel),
             '"%s c None"' % codes[None]]
    lines += ['"%s c %s"' % (codes[c], c) for c in colours]
    lines += ['"%s"' % "".join(codes[p] for p in row) for row in pixels]
    with open(out, "w") as f:
        f.write("// Made by packaging/png_to_xpm.py from %s: do not edit.\n" % png.rsplit("/", 1)[-1])
        f.write("extern const char *%s[];\n" % name)
        f.write("const char *%s[] = {\n    %s,\n};\n" % (name, ",\n    ".join(lines)))


if __name__ == "__main__":
    main()
