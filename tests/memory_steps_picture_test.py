#!/usr/bin/env python3
"""Memory after each step (step-NN.svg): the frames, the blocks their
pointers lead to, and each block's size, where it was obtained and its
state, from gdb.  Drawn anew, the step the guide shows is the guide's;
each exercise's steps show its fault wherever gdb's blocks show it; and in
the browser, after main's line 31, the first free, the 400-byte block is
released and the text block still holds the text.

    memory_steps_picture_test.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR
        [--exercises DIR [--only NN,...]] [--browser CHROMIUM]
"""

import os
import sys
import unittest

import pictures_common as common
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.machine import architecture
from heapdemo_lab.pictures import memory_steps

STEPS = r"step-\d+\.svg"
# A block's state, as its box is filled.
RELEASED, HOLDS_THE_TEXT = "#ffffff", "#2171b5"


def heap_boxes(step):
    """A step's heap blocks: (fill, the words in its box), top to bottom."""
    boxes = [r for r in step.rects if r.get("x") == str(memory_steps.HEAP_LEFT)
             and r.get("width") == str(memory_steps.HEAP_WIDTH)]
    found = []
    for box in boxes:
        top, bottom = float(box["y"]), float(box["y"]) + float(box["height"])
        words = " ".join(w for w, a in step.texts
                         if float(a.get("x")) == memory_steps.HEAP_LEFT + 8
                         and top < float(a.get("y")) < bottom)
        found.append((box["fill"], words))
    return found


def ends(page, how):
    return page.steps and page.steps[-1].says(rf"and the program {how}")


def never_released(page):
    return not page.steps[-1].says(r"std::free\(buffer2\)") and any(
        w.startswith("100 ") and "released" not in w for _, w in heap_boxes(page.steps[-1]))


def reads_released(page):
    steps = page.step_after('std::printf("%s", buffer2);')
    return steps and any(fill == RELEASED and words.startswith("100 ")
                         for fill, words in heap_boxes(steps[-1]))


def tests_uninitialised(page):
    steps = page.step_after("if (buffer1[0] != 0)")
    return steps and any(words.startswith("400 ") and "uninitialised" in words
                         for _, words in heap_boxes(steps[0]))


def stack_text(page):
    # The run ends as the key's plain run says, which differs by processor,
    # and on some by the program's build: one of its ends, if it gives more.
    cell = catalogue.default().cells("07", architecture())["run"]
    endings = cell.cells if isinstance(cell, catalogue.OneOf) else [cell]
    return any(ends(page, f"was {ending}") for ending in endings) and any(
        step.says(r"buffer2 in a returned frame") for step in page.steps)


def frees_in_order(page):
    lines = [w for step in page.steps for w, a in step.texts if a.get("y") == "44"]
    return lines.index("std::free(buffer2);") < lines.index("std::free(buffer1);")


def exits_early(page):
    return page.steps[-1].says(r"^Step \d+: main ran line \d+ std::_Exit\(0\);") and \
        ends(page, "exited with status 0")


def from_new(page):
    steps = page.step_after("std::int32_t *buffer1 = new std::int32_t[100];")
    return steps and any(words.startswith("400 ") and "operator new" in words
                         for _, words in heap_boxes(steps[0]))


# What each exercise's steps show of its fault: (what, check of the page).
SHOWS = {
    "02": ("the text block never released", never_released),
    "03": ("the program killed in the second free", lambda page: ends(
        page, "was killed by SIGABRT") and page.steps[-1].says(r"std::free\(buffer1\);")),
    "04": ("printf given a released block", reads_released),
    "06": ("the test of an uninitialised block", tests_uninitialised),
    "07": ("buffer2 on the stack, and the end of the run", stack_text),
    "08": ("the frees in the other order", frees_in_order),
    "09": ("the program ended by _Exit", exits_early),
    "10": ("the block from new[]", from_new),
    "11": ("the program killed in the free of a pointer into a block", lambda page: ends(
        page, "was killed by SIGABRT") and page.steps[-1].says(r"std::free\(buffer2 \+ 8\);")),
}


class GuideMemorySteps(common.DrawnAnew, unittest.TestCase):
    pictures = STEPS


class ExerciseMemorySteps(common.FaultsShown, unittest.TestCase):
    shows, view, pictures = SHOWS, "steps", STEPS


@common.kind(common.BROWSER)
class MemoryStepsInBrowser(unittest.TestCase):
    def test_after_the_first_free(self):
        """After main's line 31 the 400-byte block is released, the text
        block still holds the text."""
        page = common.heapdemo_page()
        after_free = [name for name in page.svgs(STEPS) if "main ran line 31</title>"
                      in common.read(os.path.join(page.folder, name))]
        self.assertTrue(after_free, "no picture of memory after main's line 31")
        rows = common.screenshot(os.path.join(page.folder, after_free[0]))
        x = memory_steps.HEAP_LEFT + memory_steps.HEAP_WIDTH - 20
        for index, state, colour in ((0, "released", RELEASED), (1, "holds the text", HOLDS_THE_TEXT)):
            with self.subTest(block=index + 1, state=state):
                y = memory_steps.heap_box_top(index) + memory_steps.HEAP_HEIGHT - 6
                got = rows[int(y)][int(x)]
                self.assertTrue(common.near(got, colour), f"{common.hex_colour(got)}, not {colour}")


if __name__ == "__main__":
    common.main([sys.modules[__name__]])
