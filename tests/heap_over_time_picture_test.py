#!/usr/bin/env python3
"""The heap over time (heap_over_time.svg): the bytes in use after each of
massif's steps, each block's share, and the peak.  Drawn anew it is the
guide's; each exercise's shows its fault where the key says massif's view
shows it; and in the browser the third step, when printf takes its buffer,
is marked as the peak, and only it.

    heap_over_time_picture_test.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR
        [--exercises DIR [--only NN,...]] [--browser CHROMIUM]
"""

import os
import re
import sys
import unittest

import pictures_common as common
from heapdemo_lab.pictures import heap_over_time

NAME = "heap_over_time.svg"
# The peak's mark, and the page's own white where no mark is.
PEAK, WHITE = "#d62728", "#ffffff"
# The colours of blocks the program did not ask for: a library's.
LIBRARY_COLOURS = ("#fdd0a2", "#a63603")


def value_labels(chart):
    """The bytes in use under each bar, in order."""
    base = heap_over_time.BAR_TOP + heap_over_time.BAR_HEIGHT
    return [int(w) for w, a in chart.texts if a.get("y") == str(base + 16)]


def step_lines(chart):
    """(bytes, came or went, where obtained) for each numbered step."""
    return re.findall(r"\d+\. (\d+) bytes (came|went), obtained (.*?)(?= \d+\. |"
                      r" the block obtained|$)", " ".join(w for w, _ in chart.texts))


def swatches(chart):
    """{a block's legend: its colour}."""
    return {w: r["fill"] for (w, a), r in zip(
        [(w, a) for w, a in chart.texts if w.startswith("the block obtained")],
        [r for r in chart.rects if r.get("width") == "13"])}


def ends_in_use(page):
    chart = page.picture(NAME)
    labels = value_labels(chart)
    return labels and labels[-1] > 0 and chart.says(rf"Still in use at the end: {labels[-1]} bytes")


def peak_after_releases(page):
    labels = value_labels(page.picture(NAME))
    return 0 in labels[:labels.index(max(labels))]


def released_in_order(first, second):
    def check(page):
        went = [int(size) for size, how, _ in step_lines(page.picture(NAME)) if how == "went"]
        return went.index(first) < went.index(second)
    return check


def massif_named(page):
    return common.failure_named(page, "massif", NAME)


def library_band(page):
    """The library's block a band of its own colours; the program's blocks
    in heapdemo's."""
    chart = page.picture(NAME)
    own = {w: fill for w, fill in swatches(chart).items() if "outside the program" not in w}
    return (any(r.get("fill") in LIBRARY_COLOURS for r in chart.rects)
            and own == swatches(common.heapdemo_page().picture(NAME)))


# What each exercise's heap chart shows of its fault: (what, check of the page).
SHOWS = {
    "02": ("the heap ends with the text block in use", ends_in_use),
    "04": ("the peak after both blocks were released", peak_after_releases),
    "07": ("massif's failure named", massif_named),
    "08": ("the text block released first", released_in_order(100, 400)),
    "10": ("the library's block, heapdemo's colours", library_band),
    "11": ("massif's failure named", massif_named),
    "14": ("the output buffer obtained inside fwrite", lambda page: page.picture(NAME).says(
        r"obtained by the C library inside fwrite")),
}


class GuideHeapOverTime(common.DrawnAnew, unittest.TestCase):
    pictures = re.escape(NAME)


class ExerciseHeapOverTime(common.FaultsShownByTheKey, unittest.TestCase):
    shows, view, pictures, column = SHOWS, "heap chart", re.escape(NAME), "heap_over_time"


@common.kind(common.BROWSER)
class HeapOverTimeInBrowser(unittest.TestCase):
    def test_the_third_step_alone_is_marked_as_the_peak(self):
        rows = common.screenshot(os.path.join(common.heapdemo_page().folder, NAME))
        below = heap_over_time.BAR_TOP + heap_over_time.BAR_HEIGHT - 20
        for step, colour in ((2, PEAK), (3, WHITE)):
            with self.subTest(step=step + 1, marked=colour == PEAK):
                got = rows[int(below)][int(heap_over_time.bar_left(step) - 3)]
                self.assertTrue(common.near(got, colour), f"{common.hex_colour(got)}, not {colour}")


if __name__ == "__main__":
    common.main([sys.modules[__name__]])
