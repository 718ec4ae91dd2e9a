#!/usr/bin/env python3
"""Draws the app's icon, the launcher's mark, as PNG files in the icon theme layout.

Usage: make_icons.py OUTDIR --rgba32 FILE

Writes OUTDIR/hicolor/<N>x<N>/apps/zolt.png for each size, and FILE: the
32x32 icon as raw 8-bit RGBA rows, straight alpha (the window icon).
"""
import argparse
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

# The mark's drawing, in its 256-unit square (the same as the launcher's SVG).
UNITS = 256
RADIUS = 56
BACKGROUND = (0x0F, 0x0F, 0x11)
ACCENT = (0xB6, 0xA8, 0xFF)
CELL = 20
PITCH = 25
CELLS = ((118, 43), (93, 68), (118, 68), (68, 93), (118, 93), (118, 118), (118, 143),
         (118, 168), (68, 193), (93, 193), (118, 193), (143, 193), (168, 193))
SUPERSAMPLE = 4


def corner_coverage(px, py, scale):
    """The share of pixel (px, py) inside the rounded square, by supersampling."""
    inside = 0
    for sy in range(SUPERSAMPLE):
        y = (py + (sy + 0.5) / SUPERSAMPLE) / scale
        for sx in range(SUPERSAMPLE):
            x = (px + (sx + 0.5) / SUPERSAMPLE) / scale
            # Distance past the corner circle's centre, on each axis.
            dx = max(RADIUS - x, x - (UNITS - RADIUS), 0)
            dy = max(RADIUS - y, y - (UNITS - RADIUS), 0)
            if dx * dx + dy * dy <= RADIUS * RADIUS:
                inside += 1
    return inside / (SUPERSAMPLE * SUPERSAMPLE)


def cell_grid(size):
    """Pixel pitch, cell size and the glyph's top-left corner at this size.

    The cells sit on a 25-unit grid. Rounding each edge on its own would give
    cells of mixed sizes at small sizes, so the grid itself is rounded: every
    cell the same whole number of pixels, with at least a pixel between
    neighbours, and the glyph centred as in the drawing.
    """
    scale = size / UNITS
    pitch = max(2, math.floor(PITCH * scale + 0.5))
    cell = min(max(1, math.floor(CELL * scale + 0.5)), pitch - 1)
    columns = max(x for x, _ in CELLS) // PITCH - min(x for x, _ in CELLS) // PITCH
    rows = max(y for _, y in CELLS) // PITCH - min(y for _, y in CELLS) // PITCH
    left = math.floor((size - (columns * pitch + cell)) / 2 + 0.5)
    top = math.floor((size - (rows * pitch + cell)) / 2 + 0.5)
    return pitch, cell, left, top


def draw(size):
    """The icon at size x size as rows of straight-alpha RGBA bytes."""
    scale = size / UNITS
    corner = math.ceil(RADIUS * scale)
    pixels = [bytearray(4 * size) for _ in range(size)]
    for y in range(size):
        row = pixels[y]
        near_y = y < corner or y >= size - corner
        for x in range(size):
            near_x = x < corner or x >= size - corner
            alpha = corner_coverage(x, y, scale) if near_x and near_y else 1.0
            if alpha > 0:
                row[4 * x:4 * x + 4] = bytes((*BACKGROUND, round(alpha * 255)))
    pitch, cell, left, top = cell_grid(size)
    first_x, first_y = min(x for x, _ in CELLS), min(y for _, y in CELLS)
    for cx, cy in CELLS:
        x0 = left + (cx - first_x) // PITCH * pitch
        y0 = top + (cy - first_y) // PITCH * pitch
        for y in range(y0, y0 + cell):
            pixels[y][4 * x0:4 * (x0 + cell)] = bytes((*ACCENT, 255)) * cell
    return pixels


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + bytes(row) for row in rows)  # filter: none
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--rgba32", required=True, metavar="FILE")
    args = parser.parse_args(argv)

    for size in SIZES:
        rows = draw(size)
        write(os.path.join(args.outdir, "hicolor", f"{size}x{size}", "apps", "zolt.png"), png(size, rows))
        if size == 32:
            write(args.rgba32, b"".join(bytes(row) for row in rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
