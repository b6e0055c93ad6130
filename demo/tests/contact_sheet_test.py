#!/usr/bin/env python3
"""out/icons.png: its size, a readable label in every cell, and what the shell received also
where that is no icon at all."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, DEMO)
import contact_sheet  # noqa: E402

BLUE, ORANGE = (0, 0, 255, 255), (255, 140, 0, 255)
# As report.py writes them: N, verdict, name, what the shell shows, what it received.
CELLS = [
    ("1", "harmless", "samples/program-notepad.lnk", "the shortcut's own icon", "icons 32x32+16x16 from the handler",
     ""),
    ("2", "blocked", "danger-network-narrow.lnk", "red blocked icon", "icons 32x32+16x16 from the handler",
     "path in no trusted folder"),
    ("3", "harmless", "mine/program-notepad.lnk", "the shortcut's own icon", "icons 32x32+16x16 from the handler",
     ""),
    ("4", "harmless", "notes.txt", "no icon: not a shortcut", "Load failed 0x80004005", ""),
    ("5", "blocked", "a-very-long-name-that-goes-on-" * 4 + ".lnk", "red blocked icon", "icons 32x32 from the handler",
     "junction folder: path not ended inside its item, and on past the cell's width"),
]
ICONS = {"1": BLUE, "2": ORANGE, "3": BLUE, "5": ORANGE}   # number 4 received none


def write_rgba(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(b"RGBA" + struct.pack("<II", width, height) + bytes(pixel) * (width * height))


def is_ink(pixel):
    r, g, b = pixel[:3]
    return min(r, g, b) < 160


def ink_rows(image, box):
    """The rows of BOX that hold a drawn pixel."""
    crop = image.crop(box)
    return [y for y in range(crop.height) if any(is_ink(crop.getpixel((x, y))) for x in range(crop.width))]


class Sheet(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        os.mkdir(self.path("icons"))
        for n, pixel in ICONS.items():
            write_rgba(self.path(f"icons/{n}-large.rgba"), 32, 32, pixel)
            if n != "5":
                write_rgba(self.path(f"icons/{n}-small.rgba"), 16, 16, pixel)
        self.write_cells(CELLS)
        self.run_sheet("--icons", self.path("icons"), "--out", self.path("icons.png"))
        self.image = Image.open(self.path("icons.png")).convert("RGB")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_cells(self, cells, name="verdicts.txt"):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write("".join("\t".join(c) + "\n" for c in cells))

    def run_sheet(self, *args, verdicts="verdicts.txt", expect=0):
        done = subprocess.run([sys.executable, "-B", os.path.join(DEMO, "contact_sheet.py"),
                               "--verdicts", self.path(verdicts), *args], capture_output=True, encoding="utf-8")
        self.assertEqual(done.returncode, expect, done.stderr)
        return done.stderr

    def test_size_fits_a_screen_and_has_a_row_of_cells_for_every_four_files(self):
        width, height = self.image.size
        self.assertEqual((width, height), (4 * contact_sheet.CELL_W,
                                           contact_sheet.HEADER_H + 2 * contact_sheet.CELL_H))
        self.assertLessEqual(width, 1280)
        self.assertEqual(contact_sheet.sheet_size(4)[1], contact_sheet.HEADER_H + contact_sheet.CELL_H)

    def test_every_cell_has_a_label_tall_enough_to_read_at_full_size(self):
        labels = []
        for slot in range(len(CELLS)):
            regions = contact_sheet.label_regions(slot)
            for part in ("name", "verdict"):
                rows = ink_rows(self.image, regions[part])
                self.assertTrue(rows, f"cell {slot + 1}: empty {part} area")
                # Capitals of a legible face are at least 9 pixels tall.
                self.assertGreaterEqual(rows[-1] - rows[0] + 1, 9, f"cell {slot + 1}: {part} too small")
            labels.append(self.image.crop(regions["name"]).tobytes())
        # The namesakes' labels differ: the folder is in them.
        self.assertNotEqual(labels[0], labels[2])
        self.assertEqual(len(set(labels)), len(CELLS))

    def test_a_blocked_file_says_why_in_one_line_under_its_verdict(self):
        for slot, (_, verdict, *_rest, why) in enumerate(CELLS):
            left, top, right, bottom = contact_sheet.label_regions(slot)["verdict"]
            line = (left, top + 32, right, bottom)   # the third line of the verdict's rows
            rows = ink_rows(self.image, line)
            if verdict == "blocked":
                self.assertTrue(rows, f"cell {slot + 1}: no reason under the verdict")
                self.assertLessEqual(rows[-1] - rows[0] + 1, 16, f"cell {slot + 1}: more than one line")
                self.assertIn(contact_sheet.FRAMES["blocked"], set(self.image.crop(line).getdata()))
            else:
                self.assertFalse(rows, f"cell {slot + 1}: a reason for a file that is not blocked")
        # Kept within the cell: the long reason is cut, not drawn into the next cell.
        x0, y0 = contact_sheet.cell_origin(4)
        self.assertFalse(ink_rows(self.image, (x0 + contact_sheet.CELL_W - 3, y0 + 172, x0 + contact_sheet.CELL_W,
                                                y0 + 188)))

    def test_the_verdict_is_drawn_in_the_frame_colour(self):
        for slot, colour in ((0, contact_sheet.FRAMES["harmless"]), (1, contact_sheet.FRAMES["blocked"])):
            box = contact_sheet.label_regions(slot)["verdict"]
            self.assertIn(colour, set(self.image.crop(box).getdata()), f"cell {slot + 1}")
            x0, y0 = contact_sheet.cell_origin(slot)
            self.assertEqual(self.image.getpixel((x0 + 4, y0 + 40)), colour, f"cell {slot + 1} frame")

    def test_icons_are_drawn_at_twice_their_size(self):
        left, top = contact_sheet.label_regions(1)["icon"][:2]
        crop = self.image.crop((left, top, left + 64, top + 64))
        self.assertEqual(set(crop.getdata()), {ORANGE[:3]})
        self.assertNotEqual(self.image.getpixel((left + 64, top + 10)), ORANGE[:3])

    def test_a_file_without_icons_shows_what_the_shell_received(self):
        box = contact_sheet.label_regions(3)["icon"]
        self.assertTrue(ink_rows(self.image, box), "the not-a-shortcut cell has an empty icon area")
        self.assertFalse({BLUE[:3], ORANGE[:3]} & set(self.image.crop(box).getdata()))
        # Without the received text there is still a mark that nothing came.
        self.write_cells([("1", "harmless", "x.lnk", "no icon: not a shortcut", "")], "bare.txt")
        self.run_sheet("--icons", self.path("icons-none"), "--out", self.path("bare.png"), verdicts="bare.txt")
        bare = Image.open(self.path("bare.png")).convert("RGB")
        self.assertTrue(ink_rows(bare, contact_sheet.label_regions(0)["icon"]))

    def test_the_check_passes_a_whole_sheet_and_names_a_cell_with_an_empty_label(self):
        self.run_sheet("--check", self.path("icons.png"))
        defaced = self.image.copy()
        ImageDraw.Draw(defaced).rectangle(contact_sheet.label_regions(2)["name"], fill=contact_sheet.BACKGROUND)
        defaced.save(self.path("defaced.png"))
        errors = self.run_sheet("--check", self.path("defaced.png"), expect=1)
        self.assertIn("cell 3 has an empty name area", errors)
        self.assertNotIn("cell 1 ", errors)

    def test_the_check_fails_a_sheet_of_another_size(self):
        self.write_cells(CELLS[:3], "three.txt")
        errors = self.run_sheet("--check", self.path("icons.png"), verdicts="three.txt", expect=1)
        self.assertIn("expected", errors)

    def test_a_broken_icon_file_is_refused(self):
        with open(self.path("icons/1-large.rgba"), "wb") as f:
            f.write(b"RGBA" + struct.pack("<II", 32, 32) + bytes(10))
        with self.assertRaises(ValueError):
            contact_sheet.read_rgba(self.path("icons/1-large.rgba"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
