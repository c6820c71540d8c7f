#!/usr/bin/env python3
"""Draws the viewer program's icon, "app_icon16.png", "app_icon32.png" and "app_icon48.png", with
the shell's shapes. Usage: draw_viewer_icons.py <output folder>.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "gui", "shell", "images"))
import draw_icons as shared  # noqa: E402


def program_icon(c):
    # A model on a slide: the cube inside a frame.
    c.rect(0.04, 0.1, 0.96, 0.9, shared.DARK)
    c.rect(0.1, 0.16, 0.9, 0.84, shared.WHITE)
    shared.cube(c)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for size in (16, 32, 48):
        c = shared.Canvas(size)
        program_icon(c)
        shared.write_if_changed(os.path.join(out, "app_icon%d.png" % size), c.png())


if __name__ == "__main__":
    main()
