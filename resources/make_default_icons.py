#!/usr/bin/env python3
"""Draws the project's default launcher icon at the seven icon sizes and writes them as PNGs.

    make_default_icons.py OUTPUT_FOLDER

Writes icon-16.png, icon-24.png, icon-32.png, icon-48.png, icon-64.png, icon-128.png and
icon-256.png: 8-bit RGBA, not interlaced, no chunks besides IHDR, IDAT and IEND, so nothing
of the machine or the time of the run gets in. The picture is a rounded square with a
vertical blue gradient and a bold white "V", each edge anti-aliased from its exact distance
to the pixel centre. The pixels depend on nothing but this script; the compressed bytes also
depend on the zlib that Python links (level 9, fixed filters), which is why the committed
files, not this script, are what the build embeds.

Python standard library only.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)

# Geometry in units of the icon's side (0..1, y downwards).
MARGIN = 1.0 / 32.0        # free border around the square, so the shell's hover frame fits
CORNER_RADIUS = 0.20
# The "V": flat-topped arms meeting in a flat foot, listed clockwise.
V_OUTLINE = (
    (0.225, 0.250), (0.385, 0.250), (0.500, 0.585), (0.615, 0.250),
    (0.775, 0.250), (0.575, 0.765), (0.425, 0.765),
)
TOP_COLOUR = (0x3D, 0x8B, 0xF2)
BOTTOM_COLOUR = (0x1B, 0x3F, 0x99)
V_COLOUR = (0xFF, 0xFF, 0xFF)
SHADOW_OFFSET = 0.018      # a soft darker copy of the V below it, for depth at large sizes
SHADOW_STRENGTH = 0.28


def rounded_square_distance(x, y):
    """Signed distance (units of the side) from (x, y) to the rounded square's edge."""
    half = 0.5 - MARGIN
    qx = abs(x - 0.5) - half + CORNER_RADIUS
    qy = abs(y - 0.5) - half + CORNER_RADIUS
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - CORNER_RADIUS


def polygon_distance(points, x, y):
    """Signed distance from (x, y) to a simple polygon's outline, negative inside."""
    best = float("inf")
    inside = False
    count = len(points)
    for i in range(count):
        ax, ay = points[i]
        bx, by = points[(i + 1) % count]
        ex, ey = bx - ax, by - ay
        wx, wy = x - ax, y - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        dx, dy = wx - ex * t, wy - ey * t
        best = min(best, dx * dx + dy * dy)
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
            inside = not inside
    distance = math.sqrt(best)
    return -distance if inside else distance


def coverage(distance_in_pixels):
    """Share of a pixel covered by a shape whose edge is this far from the pixel's centre."""
    return max(0.0, min(1.0, 0.5 - distance_in_pixels))


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def render(size):
    """Rows of straight (not premultiplied) RGBA bytes."""
    rows = []
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            alpha = coverage(rounded_square_distance(x, y) * size)
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            colour = mix(TOP_COLOUR, BOTTOM_COLOUR, y)
            if size >= 48:
                shadow = coverage(polygon_distance(V_OUTLINE, x, y - SHADOW_OFFSET) * size / 2.0)
                colour = mix(colour, (0, 0, 0), shadow * SHADOW_STRENGTH)
            colour = mix(colour, V_COLOUR, coverage(polygon_distance(V_OUTLINE, x, y) * size))
            row += bytes(int(round(c)) for c in colour) + bytes([int(round(alpha * 255))])
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows):
    """Each row with the PNG filter whose output has the smallest sum of magnitudes."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            line = bytearray([kind])
            for i, value in enumerate(row):
                left = row[i - 4] if i >= 4 else 0
                up = previous[i]
                up_left = previous[i - 4] if i >= 4 else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, up_left))[kind]
                line.append((value - predictor) & 0xFF)
            cost = sum(v if v < 128 else 256 - v for v in line[1:])
            candidates.append((cost, kind, line))
        out += min(candidates)[2]
        previous = row
    return bytes(out)


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(filtered(render(size)), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_default_icons.py OUTPUT_FOLDER")
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for size in SIZES:
        (folder / f"icon-{size}.png").write_bytes(png(size))


if __name__ == "__main__":
    main()
