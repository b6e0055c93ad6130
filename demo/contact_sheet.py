#!/usr/bin/env python3
"""Builds one PNG contact sheet from the icons that shellicon.exe received.

Input: a folder of N-large.rgba / N-small.rgba files ("RGBA", width and height as 32-bit
little-endian, top-down R,G,B,A rows) and a list of lines "N<tab>verdict". Each shortcut gets
one tile: its number, its large icon and its small icon, both drawn at twice their size, on a
frame that is red for a blocked shortcut and green for a harmless one.
Standard library only (zlib + struct).
"""
import argparse
import os
import struct
import sys
import zlib

TILE_W, TILE_H, COLUMNS, SCALE = 132, 104, 5, 2
BACKGROUND = (250, 250, 250)
FRAMES = {"blocked": (210, 30, 30), "harmless": (40, 150, 60)}
OTHER_FRAME = (140, 140, 140)

# 3x5 digits, one string of 15 bits per glyph, row by row.
DIGITS = ["111101101101111", "010110010010111", "111001111100111", "111001111001111",
          "101101111001001", "111100111001111", "111100111101111", "111001001001001",
          "111101111101111", "111101111001111"]


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RGBA":
        raise ValueError(f"{path}: not an RGBA icon file")
    width, height = struct.unpack_from("<II", data, 4)
    if width > 512 or height > 512 or len(data) != 12 + width * height * 4:
        raise ValueError(f"{path}: bad size")
    return width, height, data[12:]


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = bytearray(BACKGROUND * (width * height))

    def blend(self, x, y, rgb, alpha=255):
        if 0 <= x < self.width and 0 <= y < self.height:
            i = (y * self.width + x) * 3
            for k in range(3):
                self.pixels[i + k] = (rgb[k] * alpha + self.pixels[i + k] * (255 - alpha)) // 255

    def rect(self, x0, y0, w, h, rgb, thickness):
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                inner = (x0 + thickness <= x < x0 + w - thickness and
                         y0 + thickness <= y < y0 + h - thickness)
                if not inner:
                    self.blend(x, y, rgb)

    def icon(self, x0, y0, icon):
        width, height, rgba = icon
        for y in range(height * SCALE):
            for x in range(width * SCALE):
                i = ((y // SCALE) * width + x // SCALE) * 4
                self.blend(x0 + x, y0 + y, rgba[i:i + 3], rgba[i + 3])

    def number(self, x0, y0, n, rgb):
        for d, ch in enumerate(str(n)):
            glyph = DIGITS[int(ch)]
            for bit, on in enumerate(glyph):
                if on == "1":
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            self.blend(x0 + d * 4 * SCALE + (bit % 3) * SCALE + dx,
                                       y0 + (bit // 3) * SCALE + dy, rgb)

    def png(self):
        raw = b"".join(b"\0" + bytes(self.pixels[y * self.width * 3:(y + 1) * self.width * 3])
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--icons", required=True, help="folder of N-large.rgba / N-small.rgba")
    parser.add_argument("--verdicts", required=True, help="lines 'N<tab>verdict'")
    parser.add_argument("--out", required=True, help="PNG file to write")
    args = parser.parse_args()

    tiles = []
    with open(args.verdicts, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2 and fields[0].isdigit():
                tiles.append((int(fields[0]), fields[1]))
    if not tiles:
        sys.exit("contact_sheet: no shortcuts listed")

    rows = (len(tiles) + COLUMNS - 1) // COLUMNS
    canvas = Canvas(COLUMNS * TILE_W, rows * TILE_H)
    for slot, (n, verdict) in enumerate(tiles):
        x0, y0 = (slot % COLUMNS) * TILE_W, (slot // COLUMNS) * TILE_H
        frame = FRAMES.get(verdict, OTHER_FRAME)
        canvas.rect(x0 + 3, y0 + 3, TILE_W - 6, TILE_H - 6, frame, 3)
        canvas.number(x0 + 12, y0 + 12, n, frame)
        for kind, x, y in (("large", 12, 28), ("small", 84, 28)):
            path = os.path.join(args.icons, f"{n}-{kind}.rgba")
            if os.path.exists(path):
                canvas.icon(x0 + x, y0 + y, read_rgba(path))
    with open(args.out, "wb") as f:
        f.write(canvas.png())


if __name__ == "__main__":
    main()
