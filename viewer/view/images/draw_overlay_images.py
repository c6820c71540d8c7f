#!/usr/bin/env python3
"""Draws the overlay's two pictures as PNG files: "background1.png", a 44 x 44 tile of the
background pattern (a diagonal lattice of soft dots), and "decoration1.png", the 180 x 12 bar above
a site's title that fades out to the right. Only the alpha channel is used by the viewer, which
tints the pictures with the style's colours. Usage: draw_overlay_images.py <output folder>.
"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, alpha):
    """White RGBA pixels with the given alpha rows (0..255)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes((255, 255, 255, alpha[y][x]))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        out.write(data)
    os.replace(tmp, path)


def background():
    size = 44
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            # Dots at the corners and the centre of the tile, so the tiles join into a lattice.
            d = min(math.hypot(x + 0.5 - cx, y + 0.5 - cy) for cx, cy in ((0, 0), (44, 0), (0, 44), (44, 44), (22, 22)))
            row.append(max(0, min(255, int(round(255 * (1 - (d - 4) / 3))))) if d < 7 else 0)
        rows.append(row)
    return size, size, rows


def decoration():
    width, height = 180, 12
    rows = [[int(round(255 * (1 - x / width) ** 0.5)) for x in range(width)] for _ in range(height)]
    return width, height, rows


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (w, h, rows) in (("background1.png", background()), ("decoration1.png", decoration())):
        write_png(os.path.join(folder, name), w, h, rows)


if __name__ == "__main__":
    main()
