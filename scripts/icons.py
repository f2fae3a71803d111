#!/usr/bin/env python3
"""Draws Velmora's application icon from the logo's emblem: the three white rings on the logo's blue,
in a rounded square. Writes one SVG (hicolor's scalable size) and PNGs at the usual hicolor sizes,
each drawn at its own size, not scaled down from a larger picture.

Usage: scripts/icons.py [OUTPUT_FOLDER]   (default: data/icons beside this script's folder)
Needs only Python 3 (and takes a few minutes); the PNGs are in the repository, so building never runs this."""
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
TOP = (51, 51, 153)        # the logo's top stripe
BOTTOM = (170, 170, 238)   # the logo's lower stripes
CORNER = 0.20              # corner radius, as a share of the side
MARGIN = 0.04              # room left around the square
# The emblem, as on the logo: an outer ring, an inner ring and a dot (radius and line width, as shares
# of the side; a width of 0 is a filled disc).
RINGS = ((0.34, 0.075), (0.19, 0.065), (0.08, 0.0))


def inside_square(x, y):
    lo, hi, r = MARGIN, 1.0 - MARGIN, CORNER
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_emblem(x, y, side):
    d = ((x - 0.5) ** 2 + (y - 0.5) ** 2) ** 0.5
    # A line never thinner than one pixel, so the rings stay apart and visible at 16 pixels.
    least = 1.0 / side
    for radius, width in RINGS:
        if width == 0.0:
            if d <= max(radius, 1.2 * least):
                return True
        elif abs(d - radius) <= max(width, least) / 2:
            return True
    return False


def background(y):
    t = min(max((y - MARGIN) / (1.0 - 2 * MARGIN), 0.0), 1.0)
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))


def render(side, samples=8):
    rows = []
    step = 1.0 / (side * samples)
    for py in range(side):
        row = bytearray()
        for px in range(side):
            r = g = b = a = 0.0
            for sy in range(samples):
                y = (py * samples + sy + 0.5) * step
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    if not inside_square(x, y):
                        continue
                    colour = (255, 255, 255) if on_emblem(x, y, side) else background(y)
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    a += 1
            n = samples * samples
            if a:
                # Straight (not premultiplied) alpha: the colour of the covered part.
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(side, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    s = 256
    lo, size, r = MARGIN * s, (1 - 2 * MARGIN) * s, CORNER * s
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
        '  <title>Velmora</title>',
        '  <defs>',
        f'    <linearGradient id="blue" x1="0" y1="{lo:g}" x2="0" y2="{lo + size:g}" gradientUnits="userSpaceOnUse">',
        '      <stop offset="0" stop-color="#%02x%02x%02x"/>' % TOP,
        '      <stop offset="1" stop-color="#%02x%02x%02x"/>' % BOTTOM,
        '    </linearGradient>',
        '  </defs>',
        f'  <rect x="{lo:g}" y="{lo:g}" width="{size:g}" height="{size:g}" rx="{r:g}" fill="url(#blue)"/>',
    ]
    for radius, width in RINGS:
        if width == 0.0:
            parts.append(f'  <circle cx="128" cy="128" r="{radius * s:g}" fill="#ffffff"/>')
        else:
            parts.append(f'  <circle cx="128" cy="128" r="{radius * s:g}" fill="none" stroke="#ffffff" '
                         f'stroke-width="{width * s:g}"/>')
    parts.append('</svg>')
    return "\n".join(parts) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "icons")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "velmora.svg"), "w", encoding="utf-8") as f:
        f.write(svg())
    for side in SIZES:
        with open(os.path.join(out, f"velmora-{side}.png"), "wb") as f:
            f.write(png(side, render(side)))


if __name__ == "__main__":
    main()
