#!/usr/bin/env python3
"""Writes the program icon, src/platform/windows/resources/varnolist.ico.

The page's favicon drawn at several sizes: a yellow square with rounded corners bearing a dark block
letter V. Every size is a PNG image inside the icon file, rendered with 8 x 8 samples per pixel.
"""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
YELLOW = (0xFF, 0xCC, 0x00)
INK = (0x1D, 0x1D, 0x1B)
RADIUS = 7.0  # in a 32 by 32 box, as the favicon
# The letter, clockwise, in the same 32 by 32 box.
LETTER = [(7.5, 7.0), (13.0, 7.0), (16.0, 18.5), (19.0, 7.0), (24.5, 7.0), (18.6, 25.0), (13.4, 25.0)]


def inside_square(x, y):
    r = RADIUS
    cx = min(max(x, r), 32 - r)
    cy = min(max(y, r), 32 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 32 and 0 <= y <= 32


def inside_letter(x, y):
    crossings = 0
    n = len(LETTER)
    for i in range(n):
        (x1, y1), (x2, y2) = LETTER[i], LETTER[(i + 1) % n]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            crossings += 1
    return crossings % 2 == 1


def render(size):
    samples = 8
    scale = 32.0 / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            square = letter = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    if inside_square(x, y):
                        square += 1
                        if inside_letter(x, y):
                            letter += 1
            total = samples * samples
            alpha = square / total
            mix = letter / square if square else 0
            color = [round(YELLOW[c] * (1 - mix) + INK[c] * mix) for c in range(3)]
            row += bytes(color + [round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = [render(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    target = os.path.join(os.path.dirname(__file__), "..", "src", "platform", "windows", "resources", "varnolist.ico")
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
