#!/usr/bin/env python3
"""The demo's tour at 1x, at QT_SCALE_FACTOR=2 and on a 192-dpi X screen
(Xvfb with Xft.dpi 192, as desktops set it): the windows keep their sizes in
the window tree file (nothing is scaled twice by the layout's own DPI
conversion and Qt's scaling), their pictures have twice the pixels, and
pictures are scaled smoothly (not as blocks of 2 x 2 equal pixels). Without
Xvfb or xrdb the X screen is left out, or fails the test when
ZIL_REQUIRE_PEERS=1.

usage: scale_test.py CLIENT
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import demo_tour


def tour(client, out, scale, display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    if scale:
        env["QT_SCALE_FACTOR"] = scale
    if display:
        env["DISPLAY"] = display
    run = demo_tour.tour(client, out, env)
    if run.returncode != 0:
        sys.exit("the tour failed (%s): %s\nthe trace ends:\n%s"
                 % (display or "scale %s" % (scale or 1), run.stderr[-2000:], demo_tour.trace_tail(out)))
    windows = {}
    for line in run.stdout.splitlines():
        found = re.search(r'winId="(\w+)".* outer=(\d+)x(\d+) .*content=(\d+)x(\d+)', line)
        if found:
            windows[found.group(1)] = tuple(int(n) for n in found.groups()[1:])
    return windows


def png_size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])


def png_pixels(path):
    """The rows of an 8-bit RGB or RGBA PNG, as lists of pixel tuples."""
    data = open(path, "rb").read()
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), "an 8-bit RGB or RGBA picture"
    step = 3 if colour == 2 else 4
    raw, rows, previous = zlib.decompress(idat), [], bytearray(width * step)
    for y in range(height):
        line = raw[y * (width * step + 1):(y + 1) * (width * step + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(len(row)):
            left = row[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(row[x * step:x * step + 3]) for x in range(width)])
        previous = row
    return rows


def blocky(rows, left, top, size):
    """Whether every aligned 2 x 2 block of the square is of one colour."""
    for y in range(top, top + size, 2):
        for x in range(left, left + size, 2):
            if len({rows[y][x], rows[y][x + 1], rows[y + 1][x], rows[y + 1][x + 1]}) > 1:
                return False
    return True


def x_screen_at_192_dpi(client, out, faults):
    """The tour on an X screen of 192 dpi; its windows, or None when Xvfb or
    xrdb is missing."""
    if not shutil.which("Xvfb") or not shutil.which("xrdb"):
        if os.environ.get("ZIL_REQUIRE_PEERS") == "1":
            faults.append("missing peer: Xvfb or xrdb (Debian packages xvfb, x11-xserver-utils)")
        return None
    # Twice the pixels of the offscreen screen: the same logical screen.
    xvfb, display = demo_tour.start_xvfb(2560, 2400, "-dpi", "192")
    try:
        if not display:
            faults.append("Xvfb did not start")
            return None
        subprocess.run(["xrdb", "-nocpp", "-merge"], input="Xft.dpi: 192\n", text=True, check=True,
                       env=dict(os.environ, DISPLAY=display))
        return tour(client, out, None, display)
    finally:
        demo_tour.stop(xvfb)


def main():
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        client = demo_tour.private_client(sys.argv[1], tmp)
        one, two, x192 = os.path.join(tmp, "1x"), os.path.join(tmp, "2x"), os.path.join(tmp, "x192")
        plain = tour(client, one, None)
        doubled = {"QT_SCALE_FACTOR=2": (two, tour(client, two, "2"))}
        x_windows = x_screen_at_192_dpi(client, x192, faults)
        if x_windows is not None:
            doubled["a 192-dpi X screen"] = (x192, x_windows)
        width, height = png_size(os.path.join(one, "alert.png"))
        for name, (out, scaled) in doubled.items():
            # A popup sized by its content: the same logical size on both screens.
            for win in ("form", "edits", "order"):
                if win not in plain or win not in scaled:
                    faults.append("%s: %s not in the window tree of both tours" % (name, win))
                elif plain[win][2:] != scaled[win][2:]:
                    faults.append("%s: %s content %s at 1x, %s" % (name, win, plain[win][2:], scaled[win][2:]))
            alert = os.path.join(out, "alert.png")
            if png_size(alert) != (2 * width, 2 * height):
                faults.append("%s: alert.png %s at 1x, %s" % (name, (width, height), png_size(alert)))
            # The alert's icon (its first 32 x 32 pixels at 1x lie at 12, 12) drawn at twice its size.
            elif blocky(png_pixels(alert), 24, 24, 64):
                faults.append("%s: the alert's icon is scaled as blocks of equal pixels, not smoothly" % name)
    for fault in faults:
        print(fault)
    print("scale: %s" % ("%d fault(s)" % len(faults) if faults else "ok"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
