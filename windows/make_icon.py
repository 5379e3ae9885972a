#!/usr/bin/python3
"""Draws the application icon, windows/tarnhook.ico: a teal shield with a
white check mark. Ten 32-bit images: 256x256 stored as PNG, 192, 128, 96, 64,
48, 40, 32, 24 and 16 pixels square as bitmaps (DIB with an AND mask).

    /usr/bin/python3 windows/make_icon.py [OUTPUT]

Standard library only; the output is the same on every run.
"""

import math
import struct
import sys
import zlib

SIZES = [256, 192, 128, 96, 64, 48, 40, 32, 24, 16]
SAMPLES = 4  # per axis: 16 samples per pixel for smooth edges

RIM = (10, 79, 92)          # dark teal
FACE_TOP = (38, 170, 168)   # light teal
FACE_BOTTOM = (12, 118, 130)
CHECK = (255, 255, 255)


def in_shield(x, y, scale):
    """The shield, `scale` times its full size about its centre."""
    x = 0.5 + (x - 0.5) / scale
    y = 0.5 + (y - 0.52) / scale
    half = 0.36
    top = 0.08 + 0.05 * ((x - 0.5) / half) ** 2
    if y < top or y > 0.95:
        return False
    if y <= 0.5:
        width = half
    else:
        t = (y - 0.5) / 0.45
        width = half * math.cos(t * math.pi / 2) ** 0.7
    return abs(x - 0.5) <= width


def near_segment(x, y, a, b, radius):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= radius * radius


CHECK_POINTS = [(0.33, 0.52), (0.46, 0.66), (0.69, 0.38)]


def in_check(x, y, size):
    radius = 0.065 if size >= 32 else 0.085  # bolder where pixels are few
    return (near_segment(x, y, CHECK_POINTS[0], CHECK_POINTS[1], radius) or
            near_segment(x, y, CHECK_POINTS[1], CHECK_POINTS[2], radius))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y, size):
    """Colour and coverage (0 or 1) of one sample point."""
    if not in_shield(x, y, 1.0):
        return (0, 0, 0), 0.0
    rim = 0.90 if size >= 48 else 0.84
    if not in_shield(x, y, rim):
        return RIM, 1.0
    if in_check(x, y, size):
        return CHECK, 1.0
    return mix(FACE_TOP, FACE_BOTTOM, min(1.0, max(0.0, (y - 0.1) / 0.8))), 1.0


def render(size):
    """Rows of (r, g, b, a) tuples, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour, cover = sample(x, y, size)
                    r += colour[0] * cover
                    g += colour[1] * cover
                    b += colour[2] * cover
                    a += cover
            n = SAMPLES * SAMPLES
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                # Colours are averaged over the covered samples (straight alpha).
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for r, g, b, a in row for c in (b, g, r, a)) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)  # transparent for old renderers
        mask += line
    return header + pixels + bytes(mask)


def icon():
    images = [png(render(s)) if s == 256 else dib(render(s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "tarnhook.ico"
    with open(path, "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
