#!/usr/bin/env python3
"""The byte map (byte_map.svg): who touched which byte of the text block,
from DHAT, with the copy's bound from gdb and memcheck's accesses outside
the blocks.  Drawn anew it is the guide's; each exercise's shows its fault
where the key says DHAT's view shows it; and in the browser byte 80, the
copy's last zero, is coloured as touched once and byte 81 as untouched,
and exercise 01's byte past the block's end is a striped cell.

    byte_map_picture_test.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR
        [--exercises DIR [--only NN,...]] [--browser CHROMIUM]
"""

import os
import re
import sys
import unittest

import pictures_common as common
from heapdemo_lab.pictures import byte_map

NAME = "byte_map.svg"
# The design's colours, as a printed page in grey keeps them apart: a cell
# touched once, a cell never touched, and the stripes of a byte touched
# outside its block.
TOUCHED_ONCE, UNTOUCHED, OUTSIDE = "#6baed6", "#f2f2f2", "#d62728"


def cells(map_):
    """The text block's cells, byte by byte, and those past its end."""
    return [r for r in map_.rects if r.get("width") == str(byte_map.CELL_WIDTH)
            and r.get("height") == str(byte_map.CELL_HEIGHT)]


def block_size(map_):
    return int(map_.says(r"^Who touched which byte.*? (\d+) bytes")[1])


def outside_cell(page):
    """A cell drawn past the text block's end, striped as outside it, and
    the copy's bound past the end too."""
    map_ = page.picture(NAME)
    size = block_size(map_)
    inside = cells(map_)[:size]
    end = (max(float(r["x"]) for r in inside[-byte_map.CELLS_PER_ROW:]) + byte_map.CELL_WIDTH)
    past = [r for r in cells(map_)[size:] if float(r["x"]) >= end
            and r["fill"] == "url(#outside)"]
    bound = int(map_.says(r"the copy's bound: (\d+) bytes")[1])
    return past and bound > size and map_.says(r"past the block's end: written by the copy")


def copied_over_itself(page):
    """The bytes the second copy reads and writes, 4-7, touched more often
    than the rest of the text, which only the first copy wrote."""
    map_ = page.picture(NAME)
    touched = {int(first): int(n) for first, n in re.findall(
        r"^bytes (\d+)-\d+, (\d+) accesses: the text", "\n".join(w for w, _ in map_.texts),
        re.M)}
    return touched.get(4, 0) > touched.get(12, 0) > 0


def never_read(page):
    map_ = page.picture(NAME)
    outlined = [r for r in map_.rects if r.get("fill") == "none" and r.get("stroke") == OUTSIDE]
    return (map_.says(r"read 0 bytes") and map_.says(r"the text, written by the copy, never read")
            and outlined and map_.says(r"touched after the block was released; memcheck: "
                                       r"Invalid read"))


def first_block_read(page):
    """The 400-byte block's map has its touched bytes coloured, as many as
    it says were touched."""
    map_ = page.picture(NAME)
    touched = map_.says(r"The 400-byte block, obtained .*?: (\d+) bytes touched")
    small = [r for r in map_.rects if r.get("height") == "8" and r.get("fill") != "none"]
    coloured = [r for r in small[:400] if r["fill"] != UNTOUCHED]
    return touched and len(coloured) == int(touched[1]) > 0


def dhat_named(page):
    return common.failure_named(page, "DHAT", NAME)


def library_block(page):
    return page.picture(NAME).says(
        r"The \d+-byte block, obtained outside the program, in libstdc\+\+\.so")


# What each exercise's byte map shows of its fault: (what, check of the page).
SHOWS = {
    "01": ("a cell past the block's end, and the copy's bound past it", outside_cell),
    "04": ("the text never read, and reads after the release outlined", never_read),
    "05": ("the bytes copied over themselves, touched more often", copied_over_itself),
    "06": ("the 400-byte block's bytes read", first_block_read),
    "07": ("DHAT's failure named", dhat_named),
    "10": ("the library's block", library_block),
    "11": ("DHAT's failure named", dhat_named),
    "14": ("the 400-byte block's bytes read", first_block_read),
}


class GuideByteMap(common.DrawnAnew, unittest.TestCase):
    pictures = re.escape(NAME)


class ExerciseByteMaps(common.FaultsShownByTheKey, unittest.TestCase):
    shows, view, pictures, column = SHOWS, "byte map", re.escape(NAME), "access_map"


def cell_centre(rows, byte):
    x, y = byte_map.cell_origin(byte)
    return rows[int(y + byte_map.CELL_HEIGHT / 2)][int(x + byte_map.CELL_WIDTH / 2)]


@common.kind(common.BROWSER)
class ByteMapInBrowser(unittest.TestCase):
    def test_the_copys_bound_falls_after_byte_80(self):
        rows = common.screenshot(os.path.join(common.heapdemo_page().folder, NAME))
        for byte, colour, role in ((80, TOUCHED_ONCE, "the copy's last zero, touched once"),
                                   (81, UNTOUCHED, "never touched")):
            with self.subTest(byte=byte, role=role):
                got = cell_centre(rows, byte)
                self.assertTrue(common.near(got, colour), f"{common.hex_colour(got)}, not {colour}")


@common.kind(common.BROWSER, exercises=True)
class ExerciseByteMapInBrowser(unittest.TestCase):
    def test_exercise_01_byte_past_the_end_is_striped(self):
        """Exercise 01's byte written past the text block's end is a cell
        beyond it, striped red."""
        page = common.exercise_pages(["01"])["01"]
        self.assertEqual(page.status, 0, page.said)
        map_ = page.picture(NAME)
        past = [r for r in cells(map_)[block_size(map_):] if r["fill"] == "url(#outside)"]
        self.assertTrue(past, "no cell past the text block's end")
        rows = common.screenshot(os.path.join(page.folder, NAME))
        x, y = float(past[0]["x"]), float(past[0]["y"])
        region = [rows[int(y) + dy][int(x) + dx] for dy in range(3, byte_map.CELL_HEIGHT - 3)
                  for dx in range(3, byte_map.CELL_WIDTH - 3)]
        self.assertTrue(any(common.near(rgb, OUTSIDE) for rgb in region),
                        f"the cell at ({x:.0f}, {y:.0f}) shows no {OUTSIDE}")


if __name__ == "__main__":
    common.main([sys.modules[__name__]])
