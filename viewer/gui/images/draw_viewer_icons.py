#!/usr/bin/env python3
"""Draws the viewer's own interface icons as PNG files, "icon16_<name>.png" and "icon32_<name>.png",
with a listing "files.txt": unloading the playlist, opening and saving it, the slide show and the
playlist pane. The icons the viewer shares with the other programs come with the shell's (drawn by
its script, whose canvas this one uses). Usage: draw_viewer_icons.py <output folder>.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "gui", "shell", "images"))
import draw_icons as shared  # noqa: E402


def playlist(c, accent):
    # Rows of a list, each a bullet and a line, with the accent in the lower right.
    for y in (0.15, 0.4, 0.65):
        c.rect(0.05, y, 0.2, y + 0.14, shared.BLUE)
        c.rect(0.3, y + 0.03, 0.8, y + 0.11, shared.DARK)
    accent(c)


def unload_all(c):
    shared.page(c)
    c.circle(0.72, 0.72, 0.27, shared.WHITE)
    c.line(0.56, 0.56, 0.88, 0.88, 0.13, shared.RED)
    c.line(0.88, 0.56, 0.56, 0.88, 0.13, shared.RED)


def folder_corner(c):
    c.rect(0.5, 0.6, 0.98, 0.98, shared.BROWN)
    c.rect(0.55, 0.7, 0.95, 0.95, shared.YELLOW)


def disk_corner(c):
    c.rect(0.55, 0.55, 0.98, 0.98, shared.BLUE)
    c.rect(0.65, 0.55, 0.88, 0.72, shared.WHITE)


def gallery(c):
    for x in (0.05, 0.53):
        for y in (0.05, 0.53):
            c.rect(x, y, x + 0.42, y + 0.42, shared.DARK)
            c.rect(x + 0.05, y + 0.05, x + 0.37, y + 0.37, shared.LIGHT_BLUE)


OWN = {
    "unload_all": unload_all,
    "playlist_open": lambda c: playlist(c, folder_corner),
    "playlist_save": lambda c: playlist(c, disk_corner),
    "play": lambda c: c.polygon([(0.2, 0.1), (0.9, 0.5), (0.2, 0.9)], shared.GREEN),
    "gallery": gallery,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = []
    for name, recipe in OWN.items():
        for size in (16, 32):
            c = shared.Canvas(size)
            recipe(c)
            file_name = "icon%d_%s.png" % (size, name)
            shared.write_if_changed(os.path.join(out, file_name), c.png())
            files.append(file_name)
    shared.write_listing(out, files)


if __name__ == "__main__":
    main()
