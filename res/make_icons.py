#!/usr/bin/env python3
"""Draws the blocked icon, a sheet of paper with a red no-entry sign, in its two sizes and
writes them as single-image 32-bit .ico files beside this script.

    python3 res/make_icons.py

The two sizes follow different transparency rules, because the small image must look
right on hosts that honour only its alpha channel and never its mask:

  48 x 48  around the sheet: alpha 0 and set in the mask; the shadow right and below the
           sheet: black at alpha 79; everything else opaque.
  16 x 16  nothing set in the mask; around the sheet: white at alpha 1; the sheet's top and
           left outline: grey at alpha 157; the shadow right and below: darker grey at
           alpha 141; everything else opaque.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE = (255, 255, 255)
OUTLINE = (128, 128, 128)
FLAP = (222, 222, 222)
FLAP_EDGE = (160, 160, 160)


def blend(a, b, t):
    """a mixed with b, t the share of b (0..1)."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def sheet_fill(x, y, size):
    """White at the top left to very light grey at the bottom right."""
    t = (x + y) / (2.0 * size)
    return blend(WHITE, (238, 238, 238), t)


def sign_colour(px, py, base, cx, cy, radius, bar_half_w, bar_half_h, red):
    """The no-entry sign over the base colour at pixel (px, py), 4 x 4 supersampled so the
    disc's rim blends into the sheet (the pixel stays opaque either way)."""
    n = 4
    acc = [0.0, 0.0, 0.0]
    for sy in range(n):
        for sx in range(n):
            x = px + (sx + 0.5) / n
            y = py + (sy + 0.5) / n
            if (x - cx) ** 2 + (y - cy) ** 2 > radius ** 2:
                c = base
            elif abs(x - cx) <= bar_half_w and abs(y - cy) <= bar_half_h:
                c = WHITE
            else:
                c = red
            for i in range(3):
                acc[i] += c[i]
    return tuple(round(v / (n * n)) for v in acc)


def draw_large():
    """48 x 48: rows of (r, g, b, a), top row first."""
    size = 48
    left, top, right, bottom = 8, 3, 38, 44  # the sheet's outline, inclusive
    fold = 10                                # the folded corner's leg
    shadow = 2
    red = (214, 0, 32)
    cx, cy, radius = 23.5, 25.5, 11.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            on_sheet = left <= x <= right and top <= y <= bottom
            # Above the fold's diagonal the corner is gone.
            d = (x - (right - fold)) - (y - top)  # 0 on the diagonal, > 0 above it
            if on_sheet and d > 0:
                on_sheet = False
            if on_sheet:
                if d == 0 or x in (left, right) or y in (top, bottom):
                    c = OUTLINE
                elif x >= right - fold and y <= top + fold:
                    # The flap turned down over the sheet: its own edges at x = right - fold
                    # and y = top + fold, light grey inside.
                    c = FLAP_EDGE if (x == right - fold or y == top + fold) else FLAP
                else:
                    c = sign_colour(x, y, sheet_fill(x, y, size), cx, cy, radius, 8.0, 2.0, red)
                row.append(c + (255,))
            elif (right < x <= right + shadow and top + fold + shadow <= y <= bottom + shadow) or \
                 (bottom < y <= bottom + shadow and left + shadow <= x <= right + shadow):
                row.append((0, 0, 0, 79))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def draw_small():
    """16 x 16: rows of (r, g, b, a), top row first."""
    size = 16
    left, top, right, bottom = 2, 1, 13, 14  # the sheet with its outline and shadow, inclusive
    fold = 4
    red = (227, 0, 26)
    cx, cy, radius = 8.0, 9.0, 4.0
    shadow = (96, 96, 96)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            inside = left <= x <= right and top <= y <= bottom
            d = (x - (right - fold)) - (y - top)
            if not inside or d > 0 or (x == left and y == bottom):  # shadow sits offset
                row.append(WHITE + (1,))
            elif d == 0:
                row.append(OUTLINE + (255,))          # the fold's crease
            elif x == right or y == bottom:
                row.append(shadow + (141,))
            elif x == left or y == top:
                row.append(OUTLINE + (157,))
            elif x >= right - fold and y <= top + fold:
                row.append(FLAP + (255,))
            else:
                c = sign_colour(x, y, sheet_fill(x, y, size), cx, cy, radius, 3.0, 1.0, red)
                row.append(c + (255,))
        rows.append(row)
    return rows


def icon_file(rows, masked):
    """A one-image .ico: header, directory entry, BITMAPINFOHEADER, bottom-up BGRA rows and
    the 1-bit mask (bit set = transparent, rows padded to 32 bits)."""
    size = len(rows)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if masked and a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image, len(image)


def main():
    for name, rows, masked, expected in (
        ("blocked_small.ico", draw_small(), False, 1128),
        ("blocked_large.ico", draw_large(), True, 9640),
    ):
        data, cb_image = icon_file(rows, masked)
        if cb_image != expected:
            raise SystemExit(f"{name}: image of {cb_image} bytes, expected {expected}")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(rows)}x{len(rows)}, image {cb_image} bytes")


if __name__ == "__main__":
    main()
