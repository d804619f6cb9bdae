#!/usr/bin/env python3
"""Writes the sample game's menu frame (games/sample/art/menu_frame.png): a 24 x 24 window image
cut 3 x 3 by the player into 8-pixel corners, edges and centre. A dark outline, a gold rim and a
translucent navy inside; the outermost corner pixels are left transparent to round the frame."""
import struct
import zlib

from tool_usage import take_arguments

SIZE = 24


def pixel(x, y):
    d = min(x, y, SIZE - 1 - x, SIZE - 1 - y)
    corner = min(x, SIZE - 1 - x) + min(y, SIZE - 1 - y)
    if corner == 0:
        return (0, 0, 0, 0)
    if d == 0:
        return (0x20, 0x18, 0x10, 0xFF)
    if d in (1, 2):
        shade = 0xE0 if d == 1 else 0xB0
        return (shade, int(shade * 0.78), 0x40, 0xFF)
    if d == 3:
        return (0x38, 0x28, 0x18, 0xFF)
    return (0x18, 0x28, 0x58, 0xE0)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    arguments = take_arguments("usage: make-sample-frame.py [OUT.png]\n", 0, 1)
    main(arguments[0] if arguments else "games/sample/art/menu_frame.png")
