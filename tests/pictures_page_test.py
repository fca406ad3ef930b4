#!/usr/bin/env python3
"""The page that holds the pictures (index.html): the guide's folder holds
only pictures that a picture's test compares; pictures.py fails on an
exercise exactly where the key says valgrind itself fails; and in the
browser the page says what the views say, and every text of every picture
lies inside it, no wider than pictures.py measured it, on heapdemo's page
and on exercise 01's.

    pictures_page_test.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR
        [--exercises DIR [--only NN,...]] [--browser CHROMIUM]
"""

import html
import os
import re
import sys
import unittest

import pictures_common as common
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.pictures import drawing

# The pictures that byte_map_picture_test, heap_over_time_picture_test and
# memory_steps_picture_test compare with the guide's.
COMPARED = r"byte_map\.svg|heap_over_time\.svg|step-\d+\.svg"
# What the page says, as the views' transcripts give it.
SAID = ["bytes 81-99: 0 accesses", "4596 bytes in use, the peak",
        "main, line 31: std::free(buffer1);",
        "400 bytes from malloc, obtained in main, line 22: released",
        "the copy's bound: 81 bytes"]

# Every text of every picture on a page, as the browser lays it out.
MEASURE = """<script>
const out = [];
for (const svg of document.querySelectorAll("figure svg")) {
  const box = svg.viewBox.baseVal, name = svg.querySelector("title").textContent;
  for (const t of svg.querySelectorAll("text")) {
    const b = t.getBBox();
    out.push([name, t.textContent, t.getAttribute("font-size"), t.getAttribute("font-weight"),
              b.x, b.x + b.width, box.width].join("\\t"));
  }
}
const pre = document.createElement("pre");
pre.id = "measured";
pre.textContent = out.join("\\n");
document.body.appendChild(pre);
</script>"""


@common.kind(common.GUIDE)
class GuidePictures(unittest.TestCase):
    def test_each_picture_of_the_guide_is_compared(self):
        folder = common.args.guide_pictures
        self.assertEqual([name for name in sorted(os.listdir(folder))
                          if not re.fullmatch(COMPARED, name)], [])


@common.kind(common.EXERCISES, exercises=True)
class ExercisePages(unittest.TestCase):
    def test_fails_where_valgrind_fails(self):
        """pictures.py exits 1, a picture missing, exactly where the key
        says valgrind itself fails on the exercise; 0 elsewhere."""
        key = catalogue.default()
        crashed = (key.SHARED["valgrind_crashed.access_map"],
                   key.SHARED["valgrind_crashed.heap_over_time"])
        numbers = common.chosen(key.EXERCISES)
        for n, page in common.exercise_pages(numbers).items():
            with self.subTest(exercise=n):
                broken = any(key.EXERCISES[n].shows.get(view) in crashed
                             for view in ("access_map", "heap_over_time"))
                self.assertEqual(page.status, 1 if broken else 0, page.said)


def texts_outside(folder):
    """Each text the browser lays out outside its picture, or wider than
    pictures.py measured it; and how many texts it measured."""
    measuring = os.path.join(folder, "measure.html")
    with open(measuring, "w", encoding="utf-8") as f:
        f.write(common.read(os.path.join(folder, "index.html")).replace(
            "</body>", MEASURE + "</body>"))
    dom = common.chromium("--dump-dom", "file://" + measuring).stdout.decode()
    found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
    rows = [html.unescape(line).split("\t") for line in found[1].splitlines()] if found else []
    bad = []
    for name, words, size, weight, left, right, width in rows:
        left, right, width = float(left), float(right), float(width)
        if left < 0 or right > width:
            bad.append(f"{name}: {words!r} runs from {left:.0f} to {right:.0f}, outside "
                       f"its {width:.0f} pixels")
        elif right - left > drawing.text_width(words, float(size), weight) + 0.5:
            bad.append(f"{name}: {words!r} is {right - left:.1f} pixels wide, wider than "
                       f"pictures.py measured it")
    return bad, len(rows)


def browser_runs():
    """Skips the test where Chromium cannot run here."""
    common.screenshot(os.path.join(common.heapdemo_page().folder, "heap_over_time.svg"))


@common.kind(common.BROWSER)
class PageInBrowser(unittest.TestCase):
    def test_says_what_the_views_say(self):
        browser_runs()
        dom = common.chromium("--dump-dom", "file://" + os.path.join(
            common.heapdemo_page().folder, "index.html")).stdout.decode()
        for words in SAID:
            with self.subTest(words=words):
                self.assertTrue(words in dom or words.replace("'", "&apos;") in dom)

    def test_texts_inside_their_pictures(self):
        browser_runs()
        bad, measured = texts_outside(common.heapdemo_page().folder)
        self.assertGreater(measured, 0, "the browser measured no text")
        self.assertEqual(bad, [])


@common.kind(common.BROWSER, exercises=True)
class ExercisePageInBrowser(unittest.TestCase):
    def test_exercise_01_texts_inside_their_pictures(self):
        browser_runs()
        page = common.exercise_pages(["01"])["01"]
        self.assertEqual(page.status, 0, page.said)
        bad, measured = texts_outside(page.folder)
        self.assertGreater(measured, 0, "the browser measured no text")
        self.assertEqual(bad, [])


if __name__ == "__main__":
    common.main([sys.modules[__name__]])
