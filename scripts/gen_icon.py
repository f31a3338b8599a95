#!/usr/bin/env python3
"""Draws the program's icon: a blue tile with a window of list rows under an
amber title bar. Writes packaging/icons/zilclient.svg and the PNG sizes of the
icon theme (packaging/icons/<n>x<n>/zilclient.png) from the same shapes.

usage: gen_icon.py [root of the tree, default: the one holding this script]
"""
import os
import struct
import sys
import zlib

# (x, y, width, height, corner radius, colour) on a 256 x 256 canvas, back to front.
SHAPES = [
    (8, 8, 240, 240, 44, (0x2B, 0x57, 0x97)),     # the tile
    (40, 52, 176, 156, 14, (0xFF, 0xFF, 0xFF)),   # the window
    (40, 52, 176, 34, 14, (0xF2, 0xA9, 0x00)),    # its title bar, rounded above
    (40, 72, 176, 14, 0, (0xF2, 0xA9, 0x00)),     # ... and square below
    (58, 104, 140, 16, 4, (0x2B, 0x57, 0x97)),    # the chosen row
    (58, 132, 140, 16, 4, (0xC8, 0xD3, 0xE3)),    # other rows
    (58, 160, 104, 16, 4, (0xC8, 0xD3, 0xE3)),
]
SIZES = [16, 24, 32, 48, 64, 128, 256]
SAMPLES = 4  # per pixel and axis


def inside(shape, x, y):
    sx, sy, w, h, r, _ = shape
    if w <= 0 or h <= 0 or x < sx or y < sy or x >= sx + w or y >= sy + h:
        return False
    # The corners: outside the quarter circles.
    cx = min(max(x, sx + r), sx + w - r)
    cy = min(max(y, sy + r), sy + h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def svg():
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">']
    for sx, sy, w, h, r, (red, green, blue) in SHAPES:
        if w > 0 and h > 0:
            parts.append('  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="#%02x%02x%02x"/>'
                         % (sx, sy, w, h, r, red, green, blue))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def png(size):
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            colour, alpha = [0.0, 0.0, 0.0], 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    top = None
                    for shape in SHAPES:
                        if inside(shape, x, y):
                            top = shape[5]
                    if top:
                        for i in range(3):
                            colour[i] += top[i]
                        alpha += 1
            n = SAMPLES * SAMPLES
            if alpha:
                row += bytes(int(round(c / alpha)) for c in colour) + bytes([int(round(255 * alpha / n))])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    icons = os.path.join(root, "packaging", "icons")
    os.makedirs(icons, exist_ok=True)
    with open(os.path.join(icons, "zilclient.svg"), "w") as f:
        f.write(svg())
    for size in SIZES:
        folder = os.path.join(icons, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "zilclient.png"), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
