#!/usr/bin/env python3
"""Draws the configurator skin's icons (vkc/skin/*.png).

Every icon is a few plain shapes (rectangles, discs, rings, strokes and
polygons) sampled 4x4 per pixel, so edges come out smooth without an
imaging library: only zlib and struct.  The PNGs it writes are committed;
run it again after changing a drawing:

    python3 scripts/make-skin-images.py vkc/skin
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel along each axis


def png_bytes(w, h, rgba):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw.extend(rgba[y * w * 4:(y + 1) * w * 4])

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))

    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


# ---- shapes: each answers whether a point (in pixel units) is inside ---------

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def stroke(x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length2 = float(dx * dx + dy * dy) or 1.0

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= width / 2.0
    return inside


def polygon(points):
    def inside(x, y):
        odd = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                odd = not odd
        return odd
    return inside


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def framed(x0, y0, x1, y1, fill, edge):
    """A rectangle with a one-pixel frame: two layers."""
    return [(rect(x0, y0, x1, y1), edge), (rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1), fill)]


def render(size, layers):
    """layers: (shape, (r, g, b[, a])) painted in order over transparency."""
    out = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    c = (0, 0, 0, 0)
                    for shape, colour in layers:
                        if shape(x, y):
                            c = colour if len(colour) == 4 else colour + (255,)
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            o = (py * size + px) * 4
            if alpha > 0:
                for k in range(3):
                    out[o + k] = min(255, int(round(acc[k] / acc[3])))
            out[o + 3] = min(255, int(round(alpha * 255)))
    return out


# ---- colours ------------------------------------------------------------------

INK = (60, 64, 72)
WHITE = (255, 255, 255)
PAPER = (250, 250, 246)
BLUE = (44, 110, 190)
LIGHTBLUE = (150, 190, 235)
GREEN = (40, 145, 60)
RED = (200, 50, 45)
ORANGE = (220, 140, 30)
YELLOW = (240, 200, 70)
GREY = (130, 134, 140)
BROWN = (150, 105, 55)


# ---- the icons ----------------------------------------------------------------

def terminals():  # 24: a monitor on a foot
    return [(rect(2, 3, 22, 17), INK), (rect(4, 5, 20, 15), BLUE),
            (polygon([(4, 5), (20, 5), (4, 13)]), (90, 150, 220)),
            (rect(10, 17, 14, 20), GREY), (rect(6, 20, 18, 22), INK)]


def tools():  # 24: a spanner over a screwdriver
    head = minus(disc(16.5, 7.5, 5.5), disc(19.5, 4.5, 3))
    return [(stroke(5, 19, 13, 11, 3.2), BROWN), (stroke(13, 11, 18, 6, 1.6), GREY),
            (stroke(6, 6, 17, 17, 3), GREY), (head, GREY), (ring(6, 6, 0, 1.2), (0, 0, 0, 0))]


def undo():
    arc = minus(ring(9, 9, 3.5, 5.5), rect(0, 9, 9, 16))
    return [(arc, BLUE), (polygon([(1, 9), (7, 9), (4, 13)]), BLUE)]


def cut():
    return [(stroke(5, 10, 11, 1, 1.4), GREY), (stroke(11, 10, 5, 1, 1.4), GREY),
            (ring(4.5, 12, 1.3, 2.7), RED), (ring(11.5, 12, 1.3, 2.7), RED)]


def copy_icon():
    return framed(1, 1, 10, 12, WHITE, INK) + framed(5, 4, 14, 15, WHITE, INK) + \
        [(rect(7, 7, 12, 7.9), GREY), (rect(7, 10, 12, 10.9), GREY)]


def paste():
    return framed(2, 2, 14, 15, (235, 220, 185), BROWN) + framed(6, 6, 13, 15, WHITE, INK) + \
        [(rect(5, 0.5, 11, 3.5), GREY)]


def add():  # a green plus
    return [(rect(6.5, 2, 9.5, 14), GREEN), (rect(2, 6.5, 14, 9.5), GREEN)]


def find():  # a magnifier
    return [(ring(6.5, 6.5, 3.2, 5), INK), (disc(6.5, 6.5, 3.2), (215, 232, 250)),
            (stroke(10, 10, 14.5, 14.5, 2.6), INK)]


def copyto():  # two pages and an arrow
    return framed(1, 1, 8, 10, WHITE, INK) + [(stroke(6, 12, 12, 12, 1.6), GREEN),
                                               (polygon([(11, 9), (15, 12), (11, 15)]), GREEN)]


def delete():  # a red cross
    return [(stroke(3, 3, 13, 13, 2.6), RED), (stroke(13, 3, 3, 13, 2.6), RED)]


def hide():  # an eye, struck through
    eye = polygon([(1, 8), (4, 4.5), (8, 3.5), (12, 4.5), (15, 8), (12, 11.5), (8, 12.5), (4, 11.5)])
    return [(eye, INK), (polygon([(2.5, 8), (5, 5.5), (8, 4.8), (11, 5.5), (13.5, 8), (11, 10.5), (8, 11.2), (5, 10.5)]), WHITE),
            (disc(8, 8, 2.3), BLUE), (stroke(2, 14, 14, 2, 1.6), RED)]


def save():  # a floppy disk
    return [(rect(1, 1, 15, 15), BLUE), (rect(4, 1, 12, 6), WHITE), (rect(9, 2, 11, 5), BLUE),
            (rect(3, 9, 13, 15), PAPER), (rect(5, 11, 11, 11.8), GREY), (rect(5, 13, 11, 13.8), GREY)]


def save_close():  # a disk with a green tick
    return save()[:3] + [(rect(3, 9, 13, 15), PAPER), (stroke(5, 12, 8, 14.5, 1.8), GREEN),
                         (stroke(8, 14.5, 14.5, 7, 1.8), GREEN)]


def cancel():  # a curved arrow back
    arc = minus(ring(8.5, 9, 3.5, 5.7), rect(0, 0, 8.5, 9))
    return [(arc, ORANGE), (polygon([(8.5, 0.8), (8.5, 7.4), (4, 4.1)]), ORANGE)]


def help_icon():  # a tick in a circle: the text check
    return [(disc(8, 8, 7), GREEN), (stroke(4.5, 8.5, 7, 11, 1.8), WHITE), (stroke(7, 11, 11.5, 5, 1.8), WHITE)]


def play():
    return [(disc(8, 8, 7), GREEN), (polygon([(6, 4.5), (12, 8), (6, 11.5)]), WHITE)]


def columns():  # the column menu: a list with a header
    return framed(1, 2, 15, 14, WHITE, INK) + [(rect(2, 3, 14, 5), LIGHTBLUE),
                                                (rect(6, 3, 6.8, 13), GREY), (rect(10, 3, 10.8, 13), GREY)]


def template():
    return framed(3, 1, 13, 15, WHITE, INK) + [(rect(5, 4, 11, 4.9), BLUE), (rect(5, 7, 11, 7.9), BLUE),
                                                (rect(5, 10, 9, 10.9), BLUE)]


def template_l():  # the same page, larger marks: a template with its own list
    return framed(3, 1, 13, 15, (255, 250, 225), INK) + [(rect(5, 4, 11, 5), ORANGE), (rect(5, 7, 11, 8), ORANGE),
                                                          (rect(5, 10, 9, 11), ORANGE)]


def connections():
    return [(stroke(4, 12, 12, 4, 1.4), INK), (disc(4, 12, 2.8), GREEN), (disc(12, 4, 2.8), GREEN)]


def connection():
    return [(stroke(3, 8, 13, 8, 1.6), INK), (disc(3.5, 8, 2.5), BLUE), (disc(12.5, 8, 2.5), BLUE)]


def connection_fix():  # a connection with its own corrections: a pin on it
    return connection() + [(disc(12, 4, 2.6), ORANGE)]


def mark_error():  # a small red warning sign for items that fail a version check
    return [(disc(6, 6, 5.5), RED), (rect(5.2, 2.5, 6.8, 7), WHITE), (rect(5.2, 8.3, 6.8, 9.8), WHITE)]


def tab_arrow():  # the drop-down arrow of menu buttons
    return [(polygon([(3, 6), (13, 6), (8, 11)]), INK)]


ICONS = [
    ('terminals.png', 24, terminals), ('tools.png', 24, tools),
    ('edit-undo.png', 16, undo), ('edit-cut.png', 16, cut), ('edit-copy.png', 16, copy_icon),
    ('edit-paste.png', 16, paste),
    ('button-add.png', 16, add), ('button-find.png', 16, find), ('button-copy.png', 16, copyto),
    ('button-delete.png', 16, delete), ('button-hide.png', 16, hide), ('button-save.png', 16, save),
    ('button-saveclose.png', 16, save_close), ('button-cancel.png', 16, cancel),
    ('button-help.png', 16, help_icon), ('button-play.png', 16, play), ('button-columns.png', 16, columns),
    ('menu-arrow.png', 16, tab_arrow), ('mark-error.png', 12, mark_error),
    ('template.png', 16, template), ('template_l.png', 16, template_l), ('connections.png', 16, connections),
    ('connection.png', 16, connection), ('connection_fix.png', 16, connection_fix),
]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'vkc', 'skin')
    os.makedirs(folder, exist_ok=True)
    for name, size, draw in ICONS:
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(png_bytes(size, size, render(size, draw())))


if __name__ == '__main__':
    main()
