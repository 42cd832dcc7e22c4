#!/usr/bin/env python3
"""Draws the player window's button images and the connection overlay's background into resources/images/.

The artwork is our own: simple line glyphs built from circles, segments and polygons, anti-aliased by supersampling.
Run it again after changing a glyph; the PNG files are kept in the repository so the build needs no image tools.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4
INK = (0x5A, 0x5A, 0x66)
STROKE = 4.0


def write_png(path, width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def line(*points, width=STROKE):
    pairs = list(zip(points[::2], points[1::2]))

    def inside(x, y):
        return any(segment_distance(x, y, *a, *b) <= width / 2 for a, b in zip(pairs, pairs[1:]))

    return inside


def ring(cx, cy, radius, width=STROKE, start=0.0, end=360.0):
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - radius) > width / 2:
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return start <= angle <= end

    return inside


def disc(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) <= radius


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(*points):
    vertices = list(zip(points[::2], points[1::2]))

    def inside(x, y):
        crossings = False
        for (ax, ay), (bx, by) in zip(vertices, vertices[1:] + vertices[:1]):
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                crossings = not crossings
        return crossings

    return inside


def rectangle_outline(x0, y0, x1, y1, width=STROKE):
    return line(x0, y0, x1, y0, x1, y1, x0, y1, x0, y0, width=width)


def speaker():
    return [polygon(12, 26, 20, 26, 30, 17, 30, 47, 20, 38, 12, 38)]


GLYPHS = {
    "back": [line(40, 16, 22, 32, 40, 48)],
    "home": [ring(32, 32, 14)],
    "overview": [rectangle_outline(19, 19, 45, 45)],
    "ping": [box(14, 38, 21, 48), box(28, 28, 35, 48), box(42, 16, 49, 48)],
    "volumeUp": speaker() + [line(38, 32, 52, 32), line(45, 25, 45, 39)],
    "volumeDown": speaker() + [line(38, 32, 52, 32)],
    "rotation": [ring(32, 32, 16, start=20, end=320), polygon(44, 16, 52, 30, 38, 28)],
    "snapshot": [rectangle_outline(12, 22, 52, 48), box(24, 16, 38, 22), ring(32, 35, 8)],
    "keyboardMapping": [rectangle_outline(10, 20, 54, 46)]
    + [box(16 + 8 * i, 26, 20 + 8 * i, 30) for i in range(5)]
    + [box(16 + 8 * i, 33, 20 + 8 * i, 37) for i in range(5)]
    + [box(22, 40, 42, 43)],
    "install": [line(32, 12, 32, 38), line(22, 28, 32, 38, 42, 28), line(14, 40, 14, 50, 50, 50, 50, 40)],
    "previous": [line(18, 40, 32, 24, 46, 40)],
    "next": [line(18, 24, 32, 40, 46, 24)],
}


def render_glyph(shapes):
    rows = []
    step = 1.0 / SAMPLES
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px, py = x + (sx + 0.5) * step, y + (sy + 0.5) * step
                    if any(shape(px, py) for shape in shapes):
                        hits += 1
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += [*INK, alpha]
        rows.append(row)
    return rows


def render_background(width=360, height=640):
    # A deep violet fading to near black, with a soft glow where the spinner sits.
    top, bottom = (0x2B, 0x1D, 0x4F), (0x08, 0x07, 0x10)
    rows = []
    for y in range(height):
        t = y / (height - 1)
        row = []
        for x in range(width):
            glow = max(0.0, 1 - math.hypot(x - width / 2, y - height / 2) / (width * 0.6)) * 0.35
            colour = [min(255, round(a + (b - a) * t + 90 * glow)) for a, b in zip(top, bottom)]
            row += [*colour, 255]
        rows.append(row)
    return width, height, rows


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "images")
    os.makedirs(folder, exist_ok=True)
    for name, shapes in GLYPHS.items():
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, render_glyph(shapes))
    width, height, rows = render_background()
    write_png(os.path.join(folder, "cloudphone_loading_background.png"), width, height, rows)


if __name__ == "__main__":
    main()
