#!/usr/bin/env python3
"""Draws the program's interface icons as PNG files, "icon16_<name>" and "icon32_<name>", with a
Qt resource file listing them under the prefix "/images".

The icons are simple shapes in unit coordinates (0..1, y down), rasterised with 4x4 supersampling;
only the standard library is used. Usage: draw_icons.py <output folder>.
"""
import math
import os
import struct
import sys
import zlib

# Colours.
BLUE = (52, 101, 164)
LIGHT_BLUE = (114, 159, 207)
GREEN = (78, 154, 6)
LIGHT_GREEN = (138, 226, 52)
RED = (204, 0, 0)
ORANGE = (245, 121, 0)
YELLOW = (237, 212, 0)
BROWN = (193, 125, 17)
GREY = (136, 138, 133)
DARK = (46, 52, 54)
WHITE = (255, 255, 255)
PURPLE = (117, 80, 123)


class Canvas:
    def __init__(self, size, scale=4):
        self.size = size
        self.scale = scale
        self.n = size * scale
        self.px = [[None] * self.n for _ in range(self.n)]

    def _fill(self, inside, colour, box=(0.0, 0.0, 1.0, 1.0)):
        # A colour with a fourth (alpha 0) component erases.
        if len(colour) == 4:
            colour = None
        n = self.n
        x0 = max(0, int(box[0] * n) - 1)
        y0 = max(0, int(box[1] * n) - 1)
        x1 = min(n, int(box[2] * n) + 2)
        y1 = min(n, int(box[3] * n) + 2)
        for j in range(y0, y1):
            y = (j + 0.5) / n
            row = self.px[j]
            for i in range(x0, x1):
                if inside((i + 0.5) / n, y):
                    row[i] = colour

    def rect(self, x0, y0, x1, y1, colour):
        self._fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, colour, (x0, y0, x1, y1))

    def circle(self, cx, cy, r, colour):
        self._fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour,
                   (cx - r, cy - r, cx + r, cy + r))

    def ring(self, cx, cy, r, w, colour):
        self._fill(lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour,
                   (cx - r, cy - r, cx + r, cy + r))

    def polygon(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(x, y):
            c = False
            k = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xk, yk = points[k]
                if (yi > y) != (yk > y) and x < (xk - xi) * (y - yi) / (yk - yi) + xi:
                    c = not c
                k = i
            return c

        self._fill(inside, colour, (min(xs), min(ys), max(xs), max(ys)))

    def line(self, ax, ay, bx, by, w, colour):
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (w / 2) ** 2

        self._fill(inside, colour, (min(ax, bx) - w, min(ay, by) - w, max(ax, bx) + w, max(ay, by) + w))

    def png(self):
        s = self.scale
        raw = bytearray()
        for j in range(self.size):
            raw.append(0)
            for i in range(self.size):
                r = g = b = a = 0
                for v in range(s):
                    for u in range(s):
                        c = self.px[j * s + v][i * s + u]
                        if c is not None:
                            r += c[0]
                            g += c[1]
                            b += c[2]
                            a += 1
                if a:
                    raw += bytes((r // a, g // a, b // a, 255 * a // (s * s)))
                else:
                    raw += b"\0\0\0\0"

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                chunk(b"IEND", b""))


# Building blocks, each drawing on a canvas.
def page(c, colour=WHITE):
    c.polygon([(0.2, 0.05), (0.65, 0.05), (0.85, 0.25), (0.85, 0.95), (0.2, 0.95)], DARK)
    c.polygon([(0.26, 0.11), (0.62, 0.11), (0.79, 0.28), (0.79, 0.89), (0.26, 0.89)], colour)


def folder(c, colour=YELLOW, open_=False):
    c.rect(0.05, 0.2, 0.45, 0.35, BROWN)
    c.rect(0.05, 0.3, 0.95, 0.85, BROWN)
    if open_:
        c.polygon([(0.2, 0.45), (1.0, 0.45), (0.85, 0.85), (0.05, 0.85)], colour)
    else:
        c.rect(0.1, 0.38, 0.9, 0.8, colour)


def plus(c, cx=0.75, cy=0.75, r=0.22, colour=GREEN):
    c.circle(cx, cy, r, WHITE)
    c.rect(cx - r * 0.7, cy - r * 0.22, cx + r * 0.7, cy + r * 0.22, colour)
    c.rect(cx - r * 0.22, cy - r * 0.7, cx + r * 0.22, cy + r * 0.7, colour)


def cross(c, colour=RED, w=0.18, m=0.2):
    c.line(m, m, 1 - m, 1 - m, w, colour)
    c.line(1 - m, m, m, 1 - m, w, colour)


def tick(c, colour=GREEN):
    c.line(0.15, 0.55, 0.4, 0.8, 0.18, colour)
    c.line(0.4, 0.8, 0.88, 0.22, 0.18, colour)


def photo(c, frame=DARK, sky=LIGHT_BLUE, hill=GREEN):
    c.rect(0.05, 0.15, 0.95, 0.85, frame)
    c.rect(0.12, 0.22, 0.88, 0.78, sky)
    c.polygon([(0.12, 0.78), (0.4, 0.45), (0.6, 0.65), (0.72, 0.52), (0.88, 0.7), (0.88, 0.78)], hill)
    c.circle(0.7, 0.35, 0.07, YELLOW)


def camera(c, colour=DARK):
    c.rect(0.08, 0.3, 0.92, 0.82, colour)
    c.rect(0.3, 0.2, 0.55, 0.3, colour)
    c.circle(0.5, 0.56, 0.2, LIGHT_BLUE)
    c.circle(0.5, 0.56, 0.1, DARK)


def flag(c, colour=BLUE, pole=DARK):
    c.rect(0.2, 0.08, 0.28, 0.95, pole)
    c.polygon([(0.28, 0.1), (0.85, 0.28), (0.28, 0.48)], colour)


def cube(c, top=LIGHT_BLUE, left=BLUE, right=(32, 74, 135)):
    c.polygon([(0.5, 0.08), (0.92, 0.28), (0.5, 0.48), (0.08, 0.28)], top)
    c.polygon([(0.08, 0.28), (0.5, 0.48), (0.5, 0.94), (0.08, 0.72)], left)
    c.polygon([(0.92, 0.28), (0.5, 0.48), (0.5, 0.94), (0.92, 0.72)], right)


def dots(c, colour, spots=((0.25, 0.3), (0.6, 0.2), (0.45, 0.55), (0.8, 0.5), (0.3, 0.8), (0.7, 0.8))):
    for x, y in spots:
        c.circle(x, y, 0.09, colour)


def arrow(c, direction, colour=BLUE):
    # A bent arrow: counterclockwise for "left", clockwise for "right".
    c.ring(0.5, 0.55, 0.35, 0.12, colour)
    c.rect(0.0, 0.55, 1.0, 1.0, (0, 0, 0, 0))
    if direction == "left":
        c.polygon([(0.02, 0.45), (0.38, 0.45), (0.2, 0.75)], colour)
    else:
        c.polygon([(0.62, 0.45), (0.98, 0.45), (0.8, 0.75)], colour)


def straight_arrow(c, direction, colour=BLUE):
    if direction == "left":
        c.rect(0.35, 0.4, 0.9, 0.6, colour)
        c.polygon([(0.05, 0.5), (0.4, 0.15), (0.4, 0.85)], colour)
    else:
        c.rect(0.1, 0.4, 0.65, 0.6, colour)
        c.polygon([(0.95, 0.5), (0.6, 0.15), (0.6, 0.85)], colour)


def magnifier(c, sign):
    c.ring(0.4, 0.4, 0.32, 0.09, DARK)
    c.circle(0.4, 0.4, 0.23, WHITE)
    c.line(0.63, 0.63, 0.92, 0.92, 0.16, DARK)
    if sign:
        c.rect(0.25, 0.36, 0.55, 0.44, DARK)
    if sign == "+":
        c.rect(0.36, 0.25, 0.44, 0.55, DARK)


def table(c, accent=None):
    c.rect(0.05, 0.12, 0.95, 0.88, DARK)
    c.rect(0.1, 0.17, 0.9, 0.83, WHITE)
    c.rect(0.1, 0.17, 0.9, 0.33, LIGHT_BLUE)
    for y in (0.5, 0.66):
        c.rect(0.1, y, 0.9, y + 0.03, GREY)
    c.rect(0.4, 0.17, 0.43, 0.83, GREY)
    if accent:
        accent(c)


def funnel(c, colour=BLUE):
    c.polygon([(0.05, 0.1), (0.95, 0.1), (0.6, 0.5), (0.6, 0.9), (0.4, 0.8), (0.4, 0.5)], colour)


def blank(c):
    pass


def draw(name, c):
    base = name[:-4]
    recipes = {
        "new": lambda: page(c),
        "open": lambda: folder(c, open_=True),
        "save": lambda: (c.rect(0.08, 0.08, 0.92, 0.92, BLUE), c.rect(0.25, 0.08, 0.75, 0.4, WHITE),
                         c.rect(0.25, 0.58, 0.75, 0.92, GREY)),
        "pointer": lambda: c.polygon([(0.25, 0.05), (0.8, 0.6), (0.55, 0.6), (0.7, 0.92), (0.58, 0.97),
                                      (0.43, 0.65), (0.25, 0.82)], DARK),
        "cameras": lambda: (c.polygon([(0.1, 0.2), (0.9, 0.5), (0.1, 0.8)], BLUE),
                            c.rect(0.05, 0.3, 0.3, 0.7, DARK)),
        "camera_station": lambda: (camera(c), c.circle(0.82, 0.2, 0.14, ORANGE)),
        "marker": lambda: flag(c),
        "add_marker": lambda: (flag(c), plus(c)),
        "marker_inactive": lambda: flag(c, GREY, GREY),
        "marker_pinned": lambda: (flag(c, GREEN), c.circle(0.24, 0.88, 0.1, RED)),
        "scalebar": lambda: (c.rect(0.05, 0.4, 0.95, 0.6, DARK), c.rect(0.05, 0.3, 0.12, 0.7, DARK),
                             c.rect(0.88, 0.3, 0.95, 0.7, DARK), c.rect(0.45, 0.42, 0.55, 0.58, YELLOW)),
        "scalebar_add": lambda: (c.rect(0.05, 0.3, 0.95, 0.45, DARK), c.rect(0.05, 0.2, 0.12, 0.55, DARK),
                                 c.rect(0.88, 0.2, 0.95, 0.55, DARK), plus(c)),
        "add_chunk": lambda: (cube(c), plus(c)),
        "add_folder": lambda: (folder(c), plus(c)),
        "add_photos": lambda: (photo(c), plus(c)),
        "volume": lambda: (c.rect(0.1, 0.1, 0.9, 0.9, ORANGE), c.rect(0.18, 0.18, 0.82, 0.82, (0, 0, 0, 0))),
        "volume_move": lambda: (c.rect(0.1, 0.1, 0.9, 0.9, ORANGE), c.rect(0.18, 0.18, 0.82, 0.82, WHITE),
                                c.rect(0.7, 0.7, 0.95, 0.95, DARK)),
        "volume_rotate": lambda: (c.rect(0.1, 0.1, 0.9, 0.9, ORANGE), c.rect(0.18, 0.18, 0.82, 0.82, WHITE),
                                  c.ring(0.5, 0.5, 0.25, 0.08, DARK)),
        "aligned_chunks": lambda: (c.rect(0.05, 0.05, 0.6, 0.6, BLUE), c.rect(0.4, 0.4, 0.95, 0.95, GREEN)),
        "reset_view": lambda: (c.ring(0.5, 0.5, 0.42, 0.1, BLUE), c.circle(0.5, 0.5, 0.12, BLUE)),
        "undo": lambda: arrow(c, "left"),
        "redo": lambda: arrow(c, "right"),
        "delete": lambda: cross(c),
        "crop": lambda: (c.rect(0.2, 0.05, 0.3, 0.8, DARK), c.rect(0.2, 0.7, 0.95, 0.8, DARK),
                         c.rect(0.05, 0.2, 0.8, 0.3, DARK), c.rect(0.7, 0.2, 0.8, 0.95, DARK)),
        "points": lambda: dots(c, DARK),
        "dense_points": lambda: dots(c, BROWN, [(x / 6 + 0.08, y / 6 + 0.08) for x in range(6) for y in range(6)
                                                 if (x + y) % 2 == 0]),
        "dense_classes": lambda: (dots(c, GREEN, [(0.2, 0.25), (0.5, 0.2), (0.8, 0.3)]),
                                  dots(c, BROWN, [(0.25, 0.75), (0.55, 0.8), (0.8, 0.7)]),
                                  dots(c, BLUE, [(0.4, 0.5), (0.7, 0.5)])),
        "object_rotate": lambda: (cube(c), c.ring(0.5, 0.5, 0.48, 0.07, ORANGE)),
        "view_shaded": lambda: (c.circle(0.5, 0.5, 0.42, GREY), c.circle(0.4, 0.4, 0.22, (186, 189, 182))),
        "view_solid": lambda: c.circle(0.5, 0.5, 0.42, GREY),
        "view_textured": lambda: (c.circle(0.5, 0.5, 0.42, BROWN), c.circle(0.38, 0.38, 0.1, GREEN),
                                  c.circle(0.62, 0.6, 0.12, GREEN)),
        "view_wireframe": lambda: (c.ring(0.5, 0.5, 0.42, 0.06, DARK), c.line(0.08, 0.5, 0.92, 0.5, 0.06, DARK),
                                   c.line(0.5, 0.08, 0.5, 0.92, 0.06, DARK)),
        "trackball": lambda: (c.ring(0.5, 0.5, 0.44, 0.06, RED), c.ring(0.5, 0.5, 0.28, 0.06, GREEN)),
        "select_rect": lambda: [c.rect(x, y, x + 0.12, y + 0.08, DARK) for x in (0.1, 0.3, 0.5, 0.7)
                                for y in (0.15, 0.8)] + [c.rect(x, y, x + 0.08, y + 0.12, DARK)
                                                          for x in (0.1, 0.82) for y in (0.3, 0.5)],
        "select_circle": lambda: c.ring(0.5, 0.5, 0.42, 0.08, DARK),
        "select_region": lambda: c.polygon([(0.1, 0.3), (0.4, 0.1), (0.9, 0.25), (0.7, 0.9), (0.3, 0.7)], DARK),
        "filter_pointer": lambda: (funnel(c), c.circle(0.8, 0.8, 0.15, RED)),
        "filter_selection": lambda: (funnel(c), c.rect(0.65, 0.65, 0.95, 0.95, ORANGE)),
        "filter_points": lambda: (funnel(c), dots(c, RED, [(0.8, 0.7), (0.9, 0.9), (0.7, 0.92)])),
        "filter_markers": lambda: (funnel(c), c.polygon([(0.7, 0.6), (0.98, 0.72), (0.7, 0.84)], RED)),
        "reset_filter": lambda: (funnel(c, GREY), cross(c, RED, 0.12, 0.55)),
        "mask": lambda: (c.circle(0.5, 0.5, 0.42, DARK), c.circle(0.5, 0.5, 0.2, WHITE)),
        "shade": lambda: c.rect(0.1, 0.1, 0.9, 0.9, (136, 138, 133)),
        "lasso": lambda: (c.ring(0.5, 0.4, 0.35, 0.08, DARK), c.line(0.3, 0.7, 0.2, 0.95, 0.08, DARK)),
        "magic_wand": lambda: (c.line(0.15, 0.85, 0.65, 0.35, 0.12, DARK),
                               c.polygon([(0.75, 0.05), (0.82, 0.2), (0.97, 0.25), (0.82, 0.32), (0.75, 0.47),
                                          (0.68, 0.32), (0.53, 0.25), (0.68, 0.2)], YELLOW)),
        "intelligent_paint": lambda: (c.line(0.6, 0.1, 0.35, 0.6, 0.12, BROWN), c.circle(0.3, 0.72, 0.2, RED)),
        "rotate_left": lambda: arrow(c, "left", GREEN),
        "rotate_right": lambda: arrow(c, "right", GREEN),
        "zoom_in": lambda: magnifier(c, "+"),
        "zoom_out": lambda: magnifier(c, "-"),
        "magnifier": lambda: magnifier(c, ""),
        "cross": lambda: cross(c),
        "selection_add": lambda: (c.ring(0.4, 0.4, 0.33, 0.08, DARK), plus(c)),
        "selection_sub": lambda: (c.ring(0.4, 0.4, 0.33, 0.08, DARK), c.circle(0.75, 0.75, 0.22, WHITE),
                                  c.rect(0.6, 0.7, 0.9, 0.8, RED)),
        "selection_invert": lambda: (c.rect(0.1, 0.1, 0.9, 0.9, DARK), c.circle(0.5, 0.5, 0.28, WHITE)),
        "enable": lambda: tick(c),
        "disable": lambda: (c.ring(0.5, 0.5, 0.42, 0.12, RED), c.line(0.22, 0.78, 0.78, 0.22, 0.12, RED)),
        "run_script": lambda: (page(c), c.polygon([(0.38, 0.35), (0.7, 0.55), (0.38, 0.75)], GREEN)),
        "info": lambda: (c.circle(0.5, 0.5, 0.45, BLUE), c.rect(0.43, 0.42, 0.57, 0.8, WHITE),
                         c.circle(0.5, 0.27, 0.08, WHITE)),
        "help": lambda: (c.circle(0.5, 0.5, 0.45, BLUE), c.ring(0.5, 0.38, 0.18, 0.09, WHITE),
                         c.rect(0.3, 0.38, 0.5, 0.55, BLUE), c.rect(0.45, 0.5, 0.55, 0.65, WHITE),
                         c.circle(0.5, 0.77, 0.07, WHITE)),
        "about": lambda: (c.circle(0.5, 0.5, 0.45, GREEN), c.rect(0.43, 0.42, 0.57, 0.8, WHITE),
                          c.circle(0.5, 0.27, 0.08, WHITE)),
        "page_copy": lambda: (page(c, (238, 238, 236)), c.rect(0.4, 0.4, 0.95, 0.98, DARK),
                              c.rect(0.45, 0.45, 0.9, 0.93, WHITE)),
        "tick": lambda: tick(c),
        "prev": lambda: straight_arrow(c, "left"),
        "next": lambda: straight_arrow(c, "right"),
        "tiles_large": lambda: [c.rect(x, y, x + 0.38, y + 0.38, BLUE) for x in (0.08, 0.54) for y in (0.08, 0.54)],
        "tiles_medium": lambda: [c.rect(x, y, x + 0.24, y + 0.24, BLUE) for x in (0.06, 0.38, 0.7)
                                 for y in (0.06, 0.38, 0.7)],
        "tiles_small": lambda: [c.rect(x, y, x + 0.16, y + 0.16, BLUE) for x in (0.04, 0.28, 0.52, 0.76)
                                for y in (0.04, 0.28, 0.52, 0.76)],
        "details": lambda: [(c.rect(0.05, y, 0.22, y + 0.14, BLUE), c.rect(0.3, y + 0.03, 0.95, y + 0.11, DARK))
                            for y in (0.08, 0.32, 0.56, 0.8)],
        "bin_empty": lambda: (c.rect(0.15, 0.12, 0.85, 0.22, GREY), c.rect(0.4, 0.04, 0.6, 0.12, GREY),
                              c.polygon([(0.2, 0.28), (0.8, 0.28), (0.72, 0.95), (0.28, 0.95)], GREY)),
        "settings": lambda: (c.circle(0.5, 0.5, 0.34, GREY),
                             [c.line(0.5 + 0.3 * math.cos(a), 0.5 + 0.3 * math.sin(a), 0.5 + 0.46 * math.cos(a),
                                     0.5 + 0.46 * math.sin(a), 0.16, GREY) for a in
                              [k * math.pi / 4 for k in range(8)]], c.circle(0.5, 0.5, 0.14, WHITE)),
        "table_edit": lambda: table(c, lambda c: c.line(0.55, 0.95, 0.95, 0.5, 0.14, ORANGE)),
        "table_errors": lambda: table(c, lambda c: c.circle(0.78, 0.78, 0.2, RED)),
        "table_estimated": lambda: table(c, lambda c: c.circle(0.78, 0.78, 0.2, GREEN)),
        "table_open": lambda: table(c, lambda c: (c.rect(0.5, 0.6, 0.98, 0.98, BROWN),
                                                  c.rect(0.55, 0.7, 0.95, 0.95, YELLOW))),
        "table_save": lambda: table(c, lambda c: (c.rect(0.55, 0.55, 0.98, 0.98, BLUE),
                                                  c.rect(0.65, 0.55, 0.88, 0.72, WHITE))),
        "update": lambda: (arrow(c, "right", GREEN), c.polygon([(0.3, 0.9), (0.7, 0.9), (0.5, 0.6)], GREEN)),
        "convert": lambda: (straight_arrow(c, "right", BLUE), c.rect(0.05, 0.05, 0.3, 0.3, ORANGE)),
        "import_exif": lambda: (photo(c), c.rect(0.5, 0.5, 0.95, 0.95, ORANGE)),
        "optimize": lambda: (c.polygon([(0.1, 0.9), (0.1, 0.55), (0.35, 0.55), (0.35, 0.9)], GREEN),
                             c.polygon([(0.4, 0.9), (0.4, 0.35), (0.62, 0.35), (0.62, 0.9)], GREEN),
                             c.polygon([(0.67, 0.9), (0.67, 0.1), (0.9, 0.1), (0.9, 0.9)], GREEN)),
        "time_add": lambda: (c.ring(0.42, 0.42, 0.38, 0.09, DARK), c.line(0.42, 0.42, 0.42, 0.18, 0.08, DARK),
                             c.line(0.42, 0.42, 0.6, 0.42, 0.08, DARK), plus(c)),
        "time_delete": lambda: (c.ring(0.42, 0.42, 0.38, 0.09, DARK), c.line(0.42, 0.42, 0.42, 0.18, 0.08, DARK),
                                c.circle(0.75, 0.75, 0.22, WHITE), cross(c, RED, 0.1, 0.6)),
        "control_play": lambda: c.polygon([(0.2, 0.1), (0.9, 0.5), (0.2, 0.9)], GREEN),
        "control_stop": lambda: c.rect(0.15, 0.15, 0.85, 0.85, RED),
        "workspace": lambda: (c.rect(0.05, 0.1, 0.95, 0.9, DARK), c.rect(0.1, 0.25, 0.9, 0.85, LIGHT_BLUE),
                              c.rect(0.15, 0.3, 0.45, 0.8, WHITE)),
        "time": lambda: (c.ring(0.5, 0.5, 0.44, 0.1, DARK), c.line(0.5, 0.5, 0.5, 0.2, 0.1, DARK),
                         c.line(0.5, 0.5, 0.72, 0.5, 0.1, DARK)),
        "photos": lambda: (c.rect(0.3, 0.05, 0.95, 0.6, GREY), photo(c)),
        "console": lambda: (c.rect(0.05, 0.1, 0.95, 0.9, DARK), c.line(0.2, 0.3, 0.4, 0.5, 0.1, WHITE),
                            c.line(0.4, 0.5, 0.2, 0.7, 0.1, WHITE), c.rect(0.48, 0.65, 0.8, 0.73, WHITE)),
        "photo_enabled": lambda: photo(c),
        "photo_disabled": lambda: photo(c, GREY, (211, 215, 207), GREY),
        "chunk_enabled": lambda: cube(c),
        "chunk_disabled": lambda: cube(c, (211, 215, 207), GREY, (110, 112, 108)),
        "depth_map": lambda: [c.rect(0.1, 0.1 + k * 0.2, 0.9, 0.3 + k * 0.2, (40 + 50 * k, 40 + 40 * k, 120 + 30 * k))
                              for k in range(4)],
        "mesh": lambda: (c.polygon([(0.5, 0.05), (0.95, 0.85), (0.05, 0.85)], LIGHT_BLUE),
                         c.line(0.5, 0.05, 0.5, 0.85, 0.06, BLUE), c.line(0.27, 0.45, 0.95, 0.85, 0.06, BLUE),
                         c.line(0.73, 0.45, 0.05, 0.85, 0.06, BLUE)),
        "empty": lambda: blank(c),
        "error": lambda: (c.circle(0.5, 0.5, 0.45, RED), c.rect(0.44, 0.2, 0.56, 0.6, WHITE),
                          c.rect(0.44, 0.68, 0.56, 0.8, WHITE)),
        "hourglass": lambda: (c.rect(0.2, 0.05, 0.8, 0.14, BROWN), c.rect(0.2, 0.86, 0.8, 0.95, BROWN),
                              c.polygon([(0.28, 0.14), (0.72, 0.14), (0.5, 0.5)], LIGHT_BLUE),
                              c.polygon([(0.5, 0.5), (0.72, 0.86), (0.28, 0.86)], YELLOW)),
        "arrow_up": lambda: (c.rect(0.4, 0.35, 0.6, 0.9, BLUE), c.polygon([(0.5, 0.05), (0.85, 0.4), (0.15, 0.4)], BLUE)),
        "arrow_down": lambda: (c.rect(0.4, 0.1, 0.6, 0.65, BLUE),
                               c.polygon([(0.5, 0.95), (0.15, 0.6), (0.85, 0.6)], BLUE)),
        "folder_close": lambda: folder(c),
        "folder": lambda: folder(c),
        "folder_open": lambda: folder(c, open_=True),
        "folder_closed_disabled": lambda: folder(c, (211, 215, 207)),
        "folder_opened_disabled": lambda: folder(c, (211, 215, 207), open_=True),
        "station_closed": lambda: (folder(c), c.circle(0.5, 0.6, 0.16, DARK)),
        "station_opened": lambda: (folder(c, open_=True), c.circle(0.55, 0.65, 0.16, DARK)),
        "station_closed_disabled": lambda: (folder(c, (211, 215, 207)), c.circle(0.5, 0.6, 0.16, GREY)),
        "station_opened_disabled": lambda: (folder(c, (211, 215, 207), open_=True),
                                            c.circle(0.55, 0.65, 0.16, GREY)),
    }
    recipes[base]()


def write_if_changed(path, data):
    """Writes bytes or text; an unchanged file keeps its time stamp, so the resource is not rebuilt."""
    mode = "b" if isinstance(data, bytes) else ""
    if not os.path.exists(path) or open(path, "r" + mode).read() != data:
        with open(path, "w" + mode) as f:
            f.write(data)


def write_listing(out, files):
    """The listing "files.txt" that the build reads the resource's files from."""
    write_if_changed(os.path.join(out, "files.txt"), "\n".join(files) + "\n")


def main():
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "icon_names.txt")) as f:
        names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    os.makedirs(out, exist_ok=True)
    files = []
    for name in names:
        for size in (16, 32):
            c = Canvas(size)
            draw(name, c)
            file_name = "icon%d_%s" % (size, name)
            write_if_changed(os.path.join(out, file_name), c.png())
            files.append(file_name)
    write_listing(out, files)


if __name__ == "__main__":
    main()
