#!/usr/bin/env python3
"""Builds one PNG contact sheet of what the shell received for each file, readable on its own.

Input: a folder of N-large.rgba / N-small.rgba files ("RGBA", width and height as 32-bit
little-endian, top-down R,G,B,A rows) and report.py's lines "N<tab>verdict<tab>name<tab>shows
<tab>received<tab>reason". Each file gets one cell on a frame that is red for a blocked file and
green for a harmless one: its number, its large and small icon drawn at twice their size (or,
when the shell received no icon, what it received instead), and a label with the file name,
the verdict, what the shell shows and, for a blocked file, why in one short line.
--check PNG tells whether a sheet has the size for its files and something in every cell's
label and icon area. Needs Pillow (python3-pil) and the DejaVu fonts (fonts-dejavu-core).
"""
import argparse
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

COLUMNS, CELL_W, CELL_H, HEADER_H, SCALE = 4, 240, 196, 30, 2
MARGIN = 14                                  # from a cell's edge to what it holds
ICON_TOP, ICON_H = 30, 32 * SCALE            # the icon area, below the number
NAME_BOX = (106, 140)                        # label rows of a cell: the file name, two lines
VERDICT_BOX = (140, 188)                     # the verdict, what the shell shows, why blocked
BACKGROUND = (250, 250, 250)
INK = (30, 30, 30)
QUIET_INK = (90, 90, 90)
FRAMES = {"blocked": (200, 30, 30), "harmless": (30, 130, 50)}
OTHER_FRAME = (110, 110, 110)
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
LEGEND = "What the shell received for each file.  Red frame: blocked.  Green frame: harmless."
# A pixel this much darker than the background counts as drawn.
INK_LEVEL = 160


def font(bold, size):
    path = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf")
    try:
        return ImageFont.truetype(path, size)
    except OSError:
        sys.exit(f"contact_sheet: no font {path} (fonts-dejavu-core; scripts/setup.sh installs it)")


def read_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RGBA":
        raise ValueError(f"{path}: not an RGBA icon file")
    width, height = struct.unpack_from("<II", data, 4)
    if not 0 < width <= 512 or not 0 < height <= 512 or len(data) != 12 + width * height * 4:
        raise ValueError(f"{path}: bad size")
    return Image.frombytes("RGBA", (width, height), data[12:])


def read_cells(path):
    cells = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0].isdigit():
                fields += [""] * (6 - len(fields))
                n, verdict, name, shows, received, why = fields[:6]
                cells.append((int(n), verdict, name or f"file {n}", shows, received, why))
    return cells


def sheet_size(count):
    return COLUMNS * CELL_W, HEADER_H + (count + COLUMNS - 1) // COLUMNS * CELL_H


def cell_origin(slot):
    return (slot % COLUMNS) * CELL_W, HEADER_H + (slot // COLUMNS) * CELL_H


def label_regions(slot):
    """The boxes (left, top, right, bottom) of a cell's name, verdict and icon area."""
    x0, y0 = cell_origin(slot)
    left, right = x0 + MARGIN, x0 + CELL_W - MARGIN
    return {"name": (left, y0 + NAME_BOX[0], right, y0 + NAME_BOX[1]),
            "verdict": (left, y0 + VERDICT_BOX[0], right, y0 + VERDICT_BOX[1]),
            "icon": (left, y0 + ICON_TOP, right, y0 + ICON_TOP + ICON_H)}


def fit_line(draw, text, face, width):
    """TEXT cut in the middle with an ellipsis so that it fits WIDTH pixels."""
    if draw.textlength(text, font=face) <= width:
        return text
    head, tail = text[:len(text) // 2], text[len(text) // 2:]
    while head or tail:
        if len(head) >= len(tail):
            head = head[:-1]
        else:
            tail = tail[1:]
        if draw.textlength(head + "\u2026" + tail, font=face) <= width:
            return head + "\u2026" + tail
    return "\u2026"


def wrap(draw, text, face, width, lines):
    """TEXT on at most LINES lines of WIDTH pixels, broken where it must be."""
    out = []
    while text and len(out) < lines - 1 and draw.textlength(text, font=face) > width:
        cut = len(text)
        while cut > 1 and draw.textlength(text[:cut], font=face) > width:
            cut -= 1
        out.append(text[:cut])
        text = text[cut:]
    return out + [fit_line(draw, text, face, width)]


def draw_cell(image, draw, faces, slot, cell, icons):
    n, verdict, name, shows, received, why = cell
    x0, y0 = cell_origin(slot)
    regions = label_regions(slot)
    frame = FRAMES.get(verdict, OTHER_FRAME)
    draw.rectangle((x0 + 3, y0 + 3, x0 + CELL_W - 4, y0 + CELL_H - 4), outline=frame, width=3)
    draw.text((x0 + MARGIN, y0 + 10), f"#{n}", font=faces["small"], fill=QUIET_INK)
    left, top = regions["icon"][:2]
    if icons:
        x = left
        for icon in icons:
            big = icon.resize((icon.width * SCALE, icon.height * SCALE), Image.NEAREST)
            image.paste(big, (x, top), big)
            x += big.width + 16
    else:
        # Nothing to draw: say what the shell got instead of an icon.
        draw.text((left, top + 4), "no icon", font=faces["bold"], fill=INK)
        for i, line in enumerate(wrap(draw, received or "nothing", faces["small"],
                                      regions["icon"][2] - left, 2)):
            draw.text((left, top + 26 + 16 * i), line, font=faces["small"], fill=QUIET_INK)
    width = regions["name"][2] - regions["name"][0]
    for i, line in enumerate(wrap(draw, name, faces["regular"], width, 2)):
        draw.text((left, regions["name"][1] + 16 * i), line, font=faces["regular"], fill=INK)
    top = regions["verdict"][1]
    draw.text((left, top), verdict or "?", font=faces["bold"], fill=frame)
    draw.text((left, top + 16), fit_line(draw, shows, faces["small"], width), font=faces["small"],
              fill=INK)
    if why:
        draw.text((left, top + 32), fit_line(draw, why, faces["small"], width), font=faces["small"],
                  fill=frame)


def build(icon_dir, cells):
    image = Image.new("RGB", sheet_size(len(cells)), BACKGROUND)
    draw = ImageDraw.Draw(image)
    faces = {"regular": font(False, 13), "bold": font(True, 13), "small": font(False, 12)}
    draw.text((MARGIN, 8), LEGEND, font=faces["regular"], fill=INK)
    for slot, cell in enumerate(cells):
        icons = []
        for kind in ("large", "small"):
            path = os.path.join(icon_dir, f"{cell[0]}-{kind}.rgba")
            if os.path.exists(path):
                icons.append(read_rgba(path))
        draw_cell(image, draw, faces, slot, cell, icons)
    return image


def ink(image, box):
    """How many pixels of BOX are drawn (dark, or a strong colour, against the background)."""
    return sum(1 for r, g, b in image.crop(box).getdata()
               if min(r, g, b) < INK_LEVEL or max(abs(r - g), abs(g - b), abs(r - b)) > 60)


def check(png, count):
    """Faults of a sheet that should show COUNT files; empty when there are none."""
    image = Image.open(png).convert("RGB")
    faults = []
    if image.size != sheet_size(count):
        faults.append(f"{png}: {image.width}x{image.height}, expected {sheet_size(count)} for {count} files")
        return faults
    for slot in range(count):
        for part, box in label_regions(slot).items():
            if ink(image, box) == 0:
                faults.append(f"{png}: cell {slot + 1} has an empty {part} area")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--icons", help="folder of N-large.rgba / N-small.rgba")
    parser.add_argument("--verdicts", required=True, help="report.py's lines for the sheet")
    parser.add_argument("--out", help="PNG file to write")
    parser.add_argument("--check", metavar="PNG", help="check a written sheet instead")
    args = parser.parse_args()

    cells = read_cells(args.verdicts)
    if not cells:
        sys.exit("contact_sheet: no files listed")
    if args.check:
        faults = check(args.check, len(cells))
        for fault in faults:
            print(f"contact_sheet: {fault}", file=sys.stderr)
        return 1 if faults else 0
    if not args.icons or not args.out:
        parser.error("--icons and --out are needed to build a sheet")
    build(args.icons, cells).save(args.out, optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
