#!/usr/bin/env python3
"""Writes onefile.ico: a parcel with an arrow leaving it, at 16x16 and 32x32,
32-bit colour with alpha. Drawn on a unit square so both sizes share one shape."""
import struct
import sys

BOX = (0x2f, 0x7d, 0xc4, 0xff)       # RGBA
BOX_EDGE = (0x1b, 0x4f, 0x80, 0xff)
ARROW = (0xf2, 0xa5, 0x1a, 0xff)
CLEAR = (0, 0, 0, 0)


def colour_at(x, y):
    """x, y in [0, 1), y growing downwards."""
    # The arrow: a shaft rising from the box's middle and a head on top.
    if 0.42 <= x < 0.58 and 0.22 <= y < 0.62:
        return ARROW
    if 0.04 <= y < 0.30 and abs(x - 0.5) < (y - 0.04) * 1.15:
        return ARROW
    # The parcel: a square in the lower part with a darker rim.
    if 0.12 <= x < 0.88 and 0.45 <= y < 0.96:
        rim = x < 0.19 or x >= 0.81 or y < 0.52 or y >= 0.89
        return BOX_EDGE if rim else BOX
    return CLEAR


def image(size):
    """The BMP part of one icon image: header, bottom-up BGRA rows, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in range(size - 1, -1, -1):
        for col in range(size):
            r, g, b, a = colour_at((col + 0.5) / size, (row + 0.5) / size)
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4  # rows are padded to 32 bits
    return header + bytes(pixels) + bytes(mask_row * size)


def icon(sizes):
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "onefile.ico", "wb") as f:
        f.write(icon([16, 32]))
