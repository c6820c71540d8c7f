#!/usr/bin/env python3
"""Draws the lens program's icons as PNG files with a listing "files.txt": the shared interface
icons it uses (drawn by the shell's script) and its own chessboard, ruler, formula and program
icons. Usage: draw_lens_icons.py <output folder>.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "gui", "shell", "images"))
import draw_icons as shared  # noqa: E402

SHARED = ["new", "open", "save", "help", "about", "add_photos", "delete"]


def chessboard(c):
    for i in range(4):
        for j in range(4):
            colour = shared.DARK if (i + j) % 2 == 0 else shared.WHITE
            c.rect(0.05 + i * 0.225, 0.05 + j * 0.225, 0.275 + i * 0.225, 0.275 + j * 0.225, colour)


def ruler(c):
    c.polygon([(0.05, 0.7), (0.7, 0.05), (0.95, 0.3), (0.3, 0.95)], shared.YELLOW)
    for k in range(1, 6):
        x, y = 0.05 + k * 0.11, 0.7 - k * 0.11
        c.line(x, y, x + 0.1, y + 0.1, 0.05, shared.DARK)


def formula(c):
    # An "f(x)" sketch: the curve of a distortion over its axes.
    c.line(0.12, 0.1, 0.12, 0.9, 0.07, shared.DARK)
    c.line(0.12, 0.9, 0.92, 0.9, 0.07, shared.DARK)
    for k in range(8):
        x0, x1 = 0.15 + k * 0.1, 0.25 + k * 0.1
        y0, y1 = 0.85 - 0.7 * ((k / 8) ** 2), 0.85 - 0.7 * (((k + 1) / 8) ** 2)
        c.line(x0, y0, x1, y1, 0.08, shared.BLUE)


def program_icon(c):
    # A lens over a chessboard corner.
    chessboard(c)
    c.ring(0.5, 0.5, 0.36, 0.1, shared.BLUE)


OWN = {"chessboard": chessboard, "ruler": ruler, "formula": formula}


def write(out, name, data, files):
    path = os.path.join(out, name)
    # Unchanged files keep their time stamps, so the resource is not rebuilt.
    if not os.path.exists(path) or open(path, "rb").read() != data:
        with open(path, "wb") as f:
            f.write(data)
    files.append(name)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = []
    for name in SHARED:
        c = shared.Canvas(16)
        shared.draw(name + ".png", c)
        write(out, "icon16_%s.png" % name, c.png(), files)
    for name, recipe in OWN.items():
        c = shared.Canvas(16)
        recipe(c)
        write(out, "icon16_%s.png" % name, c.png(), files)
    for size in (16, 32, 48):
        c = shared.Canvas(size)
        program_icon(c)
        write(out, "app_icon%d.png" % size, c.png(), files)
    listing = "\n".join(files) + "\n"
    listing_path = os.path.join(out, "files.txt")
    if not os.path.exists(listing_path) or open(listing_path).read() != listing:
        with open(listing_path, "w") as f:
            f.write(listing)


if __name__ == "__main__":
    main()
