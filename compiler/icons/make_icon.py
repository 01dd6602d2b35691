#!/usr/bin/env python3
"""Draws the compiler's icon: a script page turning into a program (a page with
script lines and a blue gear badge), at 16, 32 and 48 pixels, into one .ico.

Usage: make_icon.py OUTPUT.ico   (the committed mlxkit32.ico is its output)
"""
import struct
import sys

PAPER = (250, 250, 244, 255)
EDGE = (60, 60, 70, 255)
FOLD = (205, 205, 195, 255)
LINE = (120, 130, 150, 255)
BADGE = (30, 100, 200, 255)
BADGE_EDGE = (15, 55, 120, 255)
HUB = (255, 255, 255, 255)


def draw(n):
    """Returns n rows of n RGBA pixels, top row first."""
    px = [[(0, 0, 0, 0)] * n for _ in range(n)]
    s = n / 32.0

    def put(x, y, c):
        if 0 <= x < n and 0 <= y < n:
            px[y][x] = c

    # Page with a folded top-right corner.
    left, top, right, bottom = round(5 * s), round(2 * s), round(24 * s), round(29 * s)
    fold = max(2, round(6 * s))
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:
                continue  # cut corner
            edge = x in (left, right) or y in (top, bottom) or x - (right - fold) == y - top
            put(x, y, EDGE if edge else PAPER)
    for i in range(fold + 1):
        for j in range(i + 1):
            put(right - fold + j, top + i, FOLD)
    for i in range(fold + 1):
        put(right - fold, top + i, EDGE)
        put(right - fold + i, top + fold, EDGE)

    # Script lines.
    step = max(2, round(4 * s))
    y = top + fold + step
    widths = [0.8, 0.6, 0.75, 0.5, 0.7]
    k = 0
    while y < bottom - step:
        w = round((right - left - 4 * s) * widths[k % len(widths)])
        for x in range(left + max(2, round(3 * s)), left + max(2, round(3 * s)) + w):
            put(x, y, LINE)
        y += step
        k += 1

    # Gear badge in the lower right: a disc with teeth and a white hub.
    cx, cy = 23.5 * s, 23.5 * s
    r_outer, r_body, r_hub = 8.0 * s, 6.2 * s, 2.4 * s
    import math
    for yy in range(n):
        for xx in range(n):
            dx, dy = xx + 0.5 - cx, yy + 0.5 - cy
            d = math.hypot(dx, dy)
            angle = math.atan2(dy, dx)
            tooth = math.cos(8 * angle) > 0.3
            limit = r_outer if tooth else r_body
            if d <= limit:
                c = BADGE_EDGE if d > limit - max(1.0, 0.9 * s) else BADGE
                if d <= r_hub:
                    c = HUB
                put(xx, yy, c)
    return px


def dib(px):
    """32-bit BGRA DIB with an AND mask, as an icon entry holds it."""
    n = len(px)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    mask_row = ((n + 31) // 32) * 4
    mask = b""
    for row in reversed(px):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def main():
    sizes = [16, 32, 48]
    images = [dib(draw(n)) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
