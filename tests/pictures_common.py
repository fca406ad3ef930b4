#!/usr/bin/env python3
"""What the pictures' tests share: their command line, the pages that
pictures.py draws (heapdemo's, and each exercise's, each drawn once a run),
the tests every picture has (drawn anew it is the guide's; each
exercise's shows its fault, inside its bounds), an SVG as the tests read it, Chromium's screenshots, and the run of the
tests of one kind, with CTest's skip.

Run as a script, it runs every picture's tests of one kind:

    pictures_common.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR
        [--exercises DIR [--only NN,...] | --without-exercises] [--browser CHROMIUM]

with neither --exercises nor --browser, the guide's pictures drawn anew
(pictures.guide); with --exercises, each exercise's pictures, which show
its fault where the key says (exercises.pictures); with --browser, the
pages as headless Chromium renders them (pictures.browser), exercise 01's
too when given --exercises.  A picture's own file, run the same way, runs
its tests alone.  Exit status 77 when a test cannot run here (Chromium
cannot start), each on a line that begins with SKIP:.
"""

import argparse
import atexit
import html
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib
from concurrent.futures import ThreadPoolExecutor

from ctest_unittest import exit_status
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.pictures import drawing

GUIDE, EXERCISES, BROWSER = "guide", "exercises", "browser"
PICTURE_TESTS = ["byte_map_picture_test", "heap_over_time_picture_test",
                 "memory_steps_picture_test", "pictures_page_test"]
SVG = "{http://www.w3.org/2000/svg}"
args = None
work = None
_pages = {}


def kind(mode, exercises=False):
    """Marks a TestCase as a test of one kind: it runs when the command
    line asks for MODE, and, with EXERCISES, only when it names their
    folder."""
    def mark(case):
        case.mode, case.needs_exercises = mode, exercises
        return case
    return mark


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def draw(program, folder):
    """pictures.py's exit status, and what it said on standard error."""
    result = subprocess.run([sys.executable, os.path.join(args.lab, "pictures.py"), "--program",
                             program, folder], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return result.returncode, result.stderr.decode("utf-8", "replace")


class Picture:
    """An SVG as the tests read it: its size, its rectangles and its texts."""

    def __init__(self, path):
        self.root = ElementTree.parse(path).getroot()
        self.width, self.height = float(self.root.get("width")), float(self.root.get("height"))
        self.rects = [r.attrib for r in self.root.iter(SVG + "rect")]
        self.texts = [(t.text or "", t.attrib) for t in self.root.iter(SVG + "text")]

    def says(self, pattern):
        """The first match of a pattern in the picture's texts, joined by
        spaces (a wrapped label is one text again)."""
        return re.search(pattern, " ".join(words for words, _ in self.texts))


class Page:
    """A folder that pictures.py drew: how it ended, the page and its
    pictures."""

    def __init__(self, folder, status, said):
        self.folder, self.status, self.said = folder, status, said
        self.html = read(os.path.join(folder, "index.html"))
        self.steps = [Picture(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
                      if name.startswith("step-")]

    def picture(self, name):
        path = os.path.join(self.folder, name)
        return Picture(path) if os.path.exists(path) else None

    def svgs(self, pattern):
        """The page's SVG files whose names match PATTERN."""
        return sorted(name for name in os.listdir(self.folder) if re.fullmatch(pattern, name))

    def step_after(self, line_text):
        """The steps that ran the line with this text."""
        return [step for step in self.steps if any(
            words == line_text and attrib.get("y") == "44" for words, attrib in step.texts)]


def heapdemo_page():
    """heapdemo's own page, drawn once."""
    if "heapdemo" not in _pages:
        status, said = draw(args.program, os.path.join(work, "page"))
        if status != 0:
            raise AssertionError(f"pictures.py failed on {args.program}:\n{said}")
        _pages["heapdemo"] = Page(os.path.join(work, "page"), status, said)
    return _pages["heapdemo"]


def exercise_pages(numbers):
    """{number: Page} of these exercises, those not yet drawn drawn side by
    side."""
    missing = [n for n in numbers if n not in _pages]
    with ThreadPoolExecutor(max_workers=max(2, (os.cpu_count() or 2) // 2)) as pool:
        done = {n: pool.submit(draw, os.path.join(args.exercises, f"exercise-{n}"),
                               os.path.join(work, n)) for n in missing}
        for n, future in done.items():
            _pages[n] = Page(os.path.join(work, n), *future.result())
    return {n: _pages[n] for n in numbers}


def chosen(numbers):
    """Of these exercises, those that --only leaves."""
    only = set(args.only.split(",")) if args.only else None
    return sorted(n for n in numbers if only is None or n in only)


class DrawnAnew:
    """A picture's test that the guide's files whose names match PICTURES,
    each drawn from the tools today, are as the guide has them."""

    mode, needs_exercises = GUIDE, False

    def test_drawn_anew_is_the_guides(self):
        guide = args.guide_pictures
        shown = [name for name in sorted(os.listdir(guide)) if re.fullmatch(self.pictures, name)]
        self.assertTrue(shown, f"{guide} has no picture named {self.pictures}")
        for name in shown:
            with self.subTest(picture=name):
                drawn = read(os.path.join(heapdemo_page().folder, name))
                self.assertEqual(drawn, read(os.path.join(guide, name)),
                                 f"{name} differs from the guide's: regenerate it with "
                                 f"python3 lab/pictures.py --program ./build/default/heapdemo DIR")


class FaultsShown:
    """A picture's tests on the exercises: SHOWS, {exercise: (what its
    VIEW shows of its fault, check of its page)}, each check holds, and
    every shape and text of the files whose names match PICTURES lies
    inside its picture."""

    mode, needs_exercises = EXERCISES, True

    @classmethod
    def setUpClass(cls):
        cls.pages = exercise_pages(chosen(cls.shows))

    def test_shows_the_fault(self):
        for n, (what, check) in self.shows.items():
            if n not in self.pages:
                continue
            with self.subTest(exercise=n, shows=what):
                try:
                    shown = check(self.pages[n])
                except (AttributeError, ValueError, TypeError, IndexError) as error:
                    self.fail(f"exercise {n}'s {self.view}: the check cannot read it: {error!r}")
                self.assertTrue(shown, f"exercise {n}'s {self.view}: {what} not shown")

    def test_within_its_bounds(self):
        for n, page in self.pages.items():
            for name in page.svgs(self.pictures):
                with self.subTest(exercise=n, picture=name):
                    self.assertIsNone(outside_bounds(page.picture(name), drawing.text_width))


class FaultsShownByTheKey(FaultsShown):
    """FaultsShown, where the key's COLUMN says which exercises' faults
    the view shows: each of those has its check in SHOWS."""

    def test_every_fault_the_key_shows_has_a_check(self):
        shown = [n for n, e in catalogue.default().EXERCISES.items()
                 if e.shows.get(self.column) is not None]
        self.assertEqual(sorted(set(chosen(shown)) - set(self.shows)), [])


def failure_named(page, tool, name):
    """Whether pictures.py failed, drew no NAME, and its page names TOOL's
    failure with valgrind's own words, the steps still drawn."""
    return (page.status != 0 and "What could not be drawn" in page.html
            and re.search(rf"<strong>valgrind&#x27;s {tool}</strong> gave nothing to draw: it "
                          r"ended with status \d+, saying <code>valgrind: ", page.html)
            and not page.picture(name) and page.steps)


def outside_bounds(picture, text_width):
    """The first shape or text that lies outside the picture, by
    pictures.py's own measure of a text's width, as words; or None."""
    for rect in picture.rects:
        right = float(rect.get("x", 0)) + float(rect["width"])
        bottom = float(rect.get("y", 0)) + float(rect["height"])
        if float(rect.get("x", 0)) < 0 or right > picture.width or bottom > picture.height:
            return (f"a {rect.get('fill')} rectangle ends at ({right:.0f}, {bottom:.0f}), "
                    f"outside its {picture.width:.0f} by {picture.height:.0f} pixels")
    for words, attrib in picture.texts:
        size, weight = float(attrib.get("font-size", 13)), attrib.get("font-weight", "normal")
        width = text_width(html.unescape(words), size, weight)
        x = float(attrib["x"]) - {"start": 0, "middle": width / 2, "end": width}[
            attrib.get("text-anchor", "start")]
        if x < 0 or x + width > picture.width:
            return (f"{words!r} runs from {x:.0f} to {x + width:.0f}, outside its "
                    f"{picture.width:.0f} pixels")
    return None


def png_pixels(path):
    """A PNG's pixels as RGB rows (8-bit, not interlaced, as Chromium
    writes it)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, width = 8, b"", None
    while at < len(data):
        length, chunk_type = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if chunk_type == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or colour not in (2, 6):
                raise AssertionError(f"{path}: a PNG of depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif chunk_type == b"IDAT":
            idat += chunk
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], None
    for y in range(height):
        line_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        prior = previous or bytearray(stride)
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = prior[i], prior[i - channels] if i >= channels else 0
            if line_filter == 1:
                line[i] = (line[i] + left) & 0xFF
            elif line_filter == 2:
                line[i] = (line[i] + up) & 0xFF
            elif line_filter == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif line_filter == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc
                                      else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def chromium(*extra):
    return subprocess.run([args.browser, "--headless=new", "--no-sandbox", "--disable-gpu",
                           "--hide-scrollbars", "--force-device-scale-factor=1",
                           f"--user-data-dir={os.path.join(work, 'profile')}", *extra],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=180)


def screenshot(path):
    """The SVG at PATH as Chromium shows it: rows of RGB pixels.  A
    Chromium that cannot run here skips the test."""
    width, height = re.search(r'width="(\d+)" height="(\d+)"', read(path)).groups()
    shot = os.path.join(work, os.path.basename(os.path.dirname(path))
                        + "-" + os.path.basename(path) + ".png")
    result = chromium(f"--window-size={width},{height}", f"--screenshot={shot}", "file://" + path)
    if not os.path.exists(shot):
        raise unittest.SkipTest(f"Chromium cannot run here (status {result.returncode}): "
                                + result.stderr.decode("utf-8", "replace")[-1500:])
    return png_pixels(shot)


def hex_colour(rgb):
    return "#" + "".join(f"{c:02x}" for c in rgb)


def near(rgb, colour):
    """Whether a pixel is the colour, as an anti-aliased edge leaves it."""
    want = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return all(abs(a - b) <= 8 for a, b in zip(rgb, want))


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lab")
    parser.add_argument("program")
    parser.add_argument("guide_pictures")
    parser.add_argument("--exercises", help="the exercises' programs")
    parser.add_argument("--only", help="with --exercises, these exercises alone: NN[,NN...]")
    parser.add_argument("--without-exercises", action="store_true",
                        help="a tree that builds no exercise: heapdemo's pictures only")
    parser.add_argument("--browser")
    return parser.parse_args(argv)


def main(modules):
    """Runs the tests of MODULES of the kind the command line asks for."""
    global args, work
    args = parse(sys.argv[1:])
    mode = BROWSER if args.browser else EXERCISES if args.exercises else GUIDE
    work = tempfile.mkdtemp(prefix="pictures-test.")
    atexit.register(shutil.rmtree, work, ignore_errors=True)
    loader, suite = unittest.TestLoader(), unittest.TestSuite()
    for module in modules:
        for name in dir(module):
            case = getattr(module, name)
            if (isinstance(case, type) and issubclass(case, unittest.TestCase)
                    and getattr(case, "mode", None) == mode
                    and (args.exercises or not case.needs_exercises)):
                suite.addTests(loader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    sys.exit(exit_status(result))


if __name__ == "__main__":
    import importlib
    # This file is the shared module the picture tests import, not a copy
    # of it under the name __main__.
    sys.modules.setdefault("pictures_common", sys.modules["__main__"])
    main([importlib.import_module(name) for name in PICTURE_TESTS])
