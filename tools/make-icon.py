#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as launcher/kestro.ico.

Six square images (16, 24, 32, 48, 64 and 256 pixels), each a PNG with 8-bit RGBA, so
that every size is drawn from the same shapes rather than scaled from one bitmap. The
output is deterministic: running the script again gives the same bytes.

Usage: make-icon.py [output.ico]
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per axis, in pixels near an edge, for anti-aliased edges

TOP = (38, 110, 196)
BOTTOM = (18, 52, 110)
MARK = (250, 250, 252)


def rounded_square(x, y):
    """Signed distance to the tile, in units of the icon's side."""
    half, radius = 0.44, 0.16
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy)


def letter(x, y, width):
    """Signed distance to the letter K drawn as three strokes."""
    strokes = ((0.34, 0.26, 0.34, 0.74), (0.68, 0.26, 0.40, 0.52), (0.47, 0.47, 0.68, 0.74))
    return min(segment(x, y, *s) for s in strokes) - width


def stroke_width(size):
    # Small sizes get thicker strokes so the letter survives at 16 pixels.
    return 0.075 if size >= 48 else 0.095


def shade(x, y, size):
    """Colour and coverage of one sample point."""
    if rounded_square(x, y) > 0:
        return (0, 0, 0), 0.0
    if letter(x, y, stroke_width(size)) <= 0:
        return MARK, 1.0
    return tuple(t + (b - t) * y for t, b in zip(TOP, BOTTOM)), 1.0


def near_edge(x, y, size):
    """Whether an edge of the tile or the letter passes within one pixel of (x, y)."""
    reach = 1.0 / size
    return (abs(rounded_square(x, y)) < reach
            or abs(letter(x, y, stroke_width(size))) < reach)


def pixel(i, j, size):
    """Premultiplied colour sums and coverage of one pixel, averaged over its samples."""
    x, y = (i + 0.5) / size, (j + 0.5) / size
    points = [(x, y)]
    if near_edge(x, y, size):
        points = [((i + (si + 0.5) / SAMPLES) / size, (j + (sj + 0.5) / SAMPLES) / size)
                  for sj in range(SAMPLES) for si in range(SAMPLES)]
    r = g = b = a = 0.0
    for px, py in points:
        colour, cover = shade(px, py, size)
        r += colour[0] * cover
        g += colour[1] * cover
        b += colour[2] * cover
        a += cover
    if a == 0:
        return bytes(4)
    return bytes((round(r / a), round(g / a), round(b / a), round(255 * a / len(points))))


def render(size):
    rows = b"".join(b"\0" + b"".join(pixel(i, j, size) for i in range(size))  # filter None
                    for j in range(size))
    return png(size, rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(size, raw):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, blobs = b"", b""
    for size, image in images:
        side = size if size < 256 else 0  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        blobs += image
        offset += len(image)
    return directory + entries + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "launcher", "kestro.ico")
    data = ico([(size, render(size)) for size in SIZES])
    with open(target, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
