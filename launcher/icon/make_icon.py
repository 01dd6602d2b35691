#!/usr/bin/env python3
"""Writes mlxstb32.ico, the launcher's icon, from the pixel maps below.

Two 16-colour images, in the order the resource compiler numbers them:
icon 1 is 32x32, icon 2 is 16x16. Each character is one pixel; '.' is
transparent (AND mask set), every other character names a colour of the
standard 16-colour palette. Run: python3 make_icon.py [output.ico]
"""
import struct
import sys
from pathlib import Path

# Standard 16-colour palette, index -> (character, RGB).
PALETTE = [
    ("k", (0x00, 0x00, 0x00)), ("m", (0x80, 0x00, 0x00)),
    ("g", (0x00, 0x80, 0x00)), ("o", (0x80, 0x80, 0x00)),
    ("n", (0x00, 0x00, 0x80)), ("p", (0x80, 0x00, 0x80)),
    ("t", (0x00, 0x80, 0x80)), ("s", (0xC0, 0xC0, 0xC0)),
    ("d", (0x80, 0x80, 0x80)), ("R", (0xFF, 0x00, 0x00)),
    ("L", (0x00, 0xFF, 0x00)), ("Y", (0xFF, 0xFF, 0x00)),
    ("B", (0x00, 0x00, 0xFF)), ("F", (0xFF, 0x00, 0xFF)),
    ("A", (0x00, 0xFF, 0xFF)), ("W", (0xFF, 0xFF, 0xFF)),
]
TRANSPARENT = "."

# A script page with a green start button.
ICON_32 = [
    "................................",
    "...kkkkkkkkkkkkkkk..............",
    "...kWWWWWWWWWWWWWkk.............",
    "...kWWWWWWWWWWWWWksk............",
    "...kWWWWWWWWWWWWWkssk...........",
    "...kWWWWWWWWWWWWWksssk..........",
    "...kWWWWWWWWWWWWWkssssk.........",
    "...kWWWWWWWWWWWWWkkkkkkk........",
    "...kWWWWWWWWWWWWWWWWWWWk........",
    "...kWWWWWWWWWWWWWWWWWWWk........",
    "...kWWWWWWWWWWWWWWWWWWWk........",
    "...kWWnnnnnnnnnnnnnnWWWk........",
    "...kWWWWWWWWWWWWWWWWWWWk........",
    "...kWWWWWWWWWWWWWWWWWWWk........",
    "...kWWnnnnnnnnnnnnnnnWWk........",
    "...kWWWWWWWWWWWWWWWWWWWk........",
    "...kWWWWWWWWWWWWWWWWWkkkkkk.....",
    "...kWWnnnnnnnnWWWWWkkggggggkk...",
    "...kWWWWWWWWWWWWWWkggYgggggggk..",
    "...kWWWWWWWWWWWWWkgggYYgggggggk.",
    "...kWWnnnnnnnWWWWkgggYYYggggggk.",
    "...kWWWWWWWWWWWWkggggYYYYggggggk",
    "...kWWWWWWWWWWWWkggggYYYYYgggggk",
    "...kWWnnnnnnWWWWkggggYYYYYYggggk",
    "...kWWWWWWWWWWWWkggggYYYYYYggggk",
    "...kWWWWWWWWWWWWkggggYYYYYgggggk",
    "...kWWnnnnnnnWWWkggggYYYYggggggk",
    "...kWWWWWWWWWWWWWkgggYYYggggggk.",
    "...kkkkkkkkkkkkkkkgggYYgggggggk.",
    "..................kggYgggggggk..",
    "...................kkggggggkk...",
    ".....................kkkkkk.....",
]

ICON_16 = [
    ".kkkkkkkk.......",
    ".kWWWWWWkk......",
    ".kWWWWWWksk.....",
    ".kWWWWWWkssk....",
    ".kWWWWWWkkkkk...",
    ".kWWWWWWWWWWk...",
    ".kWnnnnnnnWWk...",
    ".kWWWWWWWWWWk...",
    ".kWnnnnWWWkkkk..",
    ".kWWWWWWWkggggk.",
    ".kWnnnWWkgYggggk",
    ".kWWWWWWkgYYgggk",
    ".kWnnnWWkgYYYggk",
    ".kWWWWWWkgYYgggk",
    ".kkkkkkkkkYgggk.",
    "..........kkkk..",
]


def image(rows):
    """One icon image: BITMAPINFOHEADER, palette, XOR bits, AND mask (bottom-up)."""
    size = len(rows)
    assert all(len(r) == size for r in rows), "pixel map must be square"
    index = {ch: i for i, (ch, _) in enumerate(PALETTE)}
    xor_stride = (size * 4 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor_bits = bytearray()
    and_bits = bytearray()
    for row in reversed(rows):
        line = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x, ch in enumerate(row):
            if ch == TRANSPARENT:
                mask[x // 8] |= 0x80 >> (x % 8)
                continue
            if ch not in index:
                raise ValueError(f"unknown colour {ch!r}")
            line[x // 2] |= index[ch] << (4 if x % 2 == 0 else 0)
        xor_bits += line
        and_bits += mask
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for _, (r, g, b) in PALETTE)
    return header + palette + bytes(xor_bits) + bytes(and_bits)


def icon_file(maps):
    images = [image(m) for m in maps]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for rows, data in zip(maps, images):
        out += struct.pack("<BBBBHHII", len(rows), len(rows), 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("mlxstb32.ico")
    target.write_bytes(icon_file([ICON_32, ICON_16]))
