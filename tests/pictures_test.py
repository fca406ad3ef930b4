#!/usr/bin/env python3
"""The pictures, drawn anew from the tools, against the guide's; with
--exercises, each exercise's pictures, which must show its fault wherever
the key says a heap view (DHAT, massif) shows it, and gdb's wherever they
show it; and, with --browser,
the page of heapdemo and of exercise 01 as headless Chromium renders them:
the pixels where the design puts them, the page's text, and every text
inside its picture.

    pictures_test.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR [--exercises DIR [--only NN,...]]
        [--browser CHROMIUM]

Exit status 77 when Chromium cannot run here, saying why.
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
import xml.etree.ElementTree as ElementTree
import zlib
from concurrent.futures import ThreadPoolExecutor

from heapdemo_lab.exercises import catalogue
from heapdemo_lab.machine import architecture
from heapdemo_lab.pictures import drawing, heap_over_time, memory_steps, text_block

KEY = catalogue.default()

parser = argparse.ArgumentParser()
parser.add_argument("lab")
parser.add_argument("program")
parser.add_argument("guide_pictures")
parser.add_argument("--exercises", help="the exercises' programs")
parser.add_argument("--only", help="with --exercises, these exercises alone: NN[,NN...]")
parser.add_argument("--without-exercises", action="store_true",
                    help="a tree that builds no exercise: heapdemo's pictures only")
parser.add_argument("--browser")
args = parser.parse_args()

work = tempfile.mkdtemp(prefix="pictures-test.")
atexit.register(shutil.rmtree, work, ignore_errors=True)
drawn = os.path.join(work, "page")


def draw(program, folder):
    """pictures.py's exit status, and what it said on standard error."""
    result = subprocess.run([sys.executable, os.path.join(args.lab, "pictures.py"), "--program",
                             program, folder], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def draw_exercises(numbers):
    """Each exercise's pictures, side by side: {number: (status, stderr)}."""
    with ThreadPoolExecutor(max_workers=max(2, (os.cpu_count() or 2) // 2)) as pool:
        done = {n: pool.submit(draw, os.path.join(args.exercises, f"exercise-{n}"),
                               os.path.join(work, n)) for n in numbers}
        return {n: future.result() for n, future in done.items()}


status, said = draw(args.program, drawn)
if status != 0:
    sys.exit(f"pictures.py failed on {args.program}:\n{said}")
failures = []


def fail(words):
    failures.append(words)
    print(f"FAILED: {words}")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


SVG = "{http://www.w3.org/2000/svg}"


class Picture:
    """An SVG as the test reads it: its size, its rectangles and its texts."""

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
    def __init__(self, folder, status, said):
        self.folder, self.status, self.said = folder, status, said
        self.html = read(os.path.join(folder, "index.html"))
        self.steps = [Picture(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
                      if name.startswith("step-")]

    def picture(self, name):
        path = os.path.join(self.folder, name)
        return Picture(path) if os.path.exists(path) else None

    def step_after(self, line_text):
        """The steps that ran the line with this text."""
        return [step for step in self.steps if any(
            words == line_text and attrib.get("y") == "44" for words, attrib in step.texts)]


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


def value_labels(chart):
    """The heap chart's bytes in use under each bar, in order."""
    base = heap_over_time.BAR_TOP + heap_over_time.BAR_HEIGHT
    return [int(w) for w, a in chart.texts if a.get("y") == str(base + 16)]


def step_lines(chart):
    return [m for m in re.findall(r"\d+\. (\d+) bytes (came|went), obtained (.*?)(?= \d+\. |"
                                  r" the block obtained|$)", " ".join(w for w, _ in chart.texts))]


def cells(map_):
    """The byte map's text block: the cells of its bytes, by byte."""
    return [r for r in map_.rects if r.get("width") == str(text_block.CELL_WIDTH)
            and r.get("height") == str(text_block.CELL_HEIGHT)]


def block_size(map_):
    return int(map_.says(r"^Who touched which byte.*? (\d+) bytes")[1])


# What each exercise's pictures must show of its fault, for the views of
# the key that show it: (view, what, check of the page).
def ends_in_use(page):
    chart = page.picture("heap_over_time.svg")
    labels = value_labels(chart)
    return labels and labels[-1] > 0 and chart.says(rf"Still in use at the end: {labels[-1]} bytes")


def ends(page, how):
    return page.steps and page.steps[-1].says(rf"and the program {how}")


def outside_cell(page):
    """A cell drawn past the text block's end, striped as outside it, and
    the copy's bound past the end too."""
    map_ = page.picture("text_block.svg")
    size = block_size(map_)
    inside = cells(map_)[:size]
    end = (max(float(r["x"]) for r in inside[-text_block.CELLS_PER_ROW:])
           + text_block.CELL_WIDTH)
    past = [r for r in cells(map_)[size:] if float(r["x"]) >= end
            and r["fill"] == text_block.OUTSIDE_FILL]
    bound = int(map_.says(r"the copy's bound: (\d+) bytes")[1])
    return past and bound > size and map_.says(r"past the block's end: written by the copy")


def copied_over_itself(page):
    """The bytes the second copy reads and writes, 4-7, touched more often
    than the rest of the text, which only the first copy wrote."""
    map_ = page.picture("text_block.svg")
    touched = {int(first): int(n) for first, n in re.findall(
        r"^bytes (\d+)-\d+, (\d+) accesses: the text", "\n".join(w for w, _ in map_.texts),
        re.M)}
    return touched.get(4, 0) > touched.get(12, 0) > 0


def never_read(page):
    map_ = page.picture("text_block.svg")
    outlined = [r for r in map_.rects if r.get("fill") == "none"
                and r.get("stroke") == text_block.OUTSIDE]
    return (map_.says(r"read 0 bytes") and map_.says(r"the text, written by the copy, never read")
            and outlined and map_.says(r"touched after the block was released; memcheck: "
                                       r"Invalid read"))


def peak_after_releases(page):
    labels = value_labels(page.picture("heap_over_time.svg"))
    peak = labels.index(max(labels))
    return 0 in labels[:peak]


def reads_released(page):
    steps = page.step_after('std::printf("%s", buffer2);')
    return steps and any(fill == memory_steps.STATE_COLOURS["released"]
                         and words.startswith("100 ") for fill, words in heap_boxes(steps[-1]))


def first_block_read(page):
    """The 400-byte block's map has its touched bytes coloured, as many as
    it says were touched."""
    map_ = page.picture("text_block.svg")
    touched = map_.says(r"The 400-byte block, obtained .*?: (\d+) bytes touched")
    small = [r for r in map_.rects if r.get("height") == "8" and r.get("fill") != "none"]
    coloured = [r for r in small[:400] if r["fill"] != text_block.ACCESS_COLOURS[0]]
    return touched and len(coloured) == int(touched[1]) > 0


def tests_uninitialised(page):
    steps = page.step_after("if (buffer1[0] != 0)")
    return steps and any(words.startswith("400 ") and "uninitialised" in words
                         for _, words in heap_boxes(steps[0]))


def valgrind_named(tool):
    def check(page):
        return (page.status != 0 and "What could not be drawn" in page.html
                and re.search(rf"<strong>valgrind&#x27;s {tool}</strong> gave nothing to draw: it "
                              r"ended with status \d+, saying <code>valgrind: ", page.html)
                and not page.picture("text_block.svg" if tool == "DHAT" else "heap_over_time.svg")
                and page.steps)
    return check


def stack_text(page):
    # The run ends as the key's plain run says, which differs by processor,
    # and on some by the program's build: one of its ends, if it gives more.
    cell = KEY.cells("07", architecture())["run"]
    endings = cell.cells if isinstance(cell, catalogue.OneOf) else [cell]
    return any(ends(page, f"was {ending}") for ending in endings) and any(
        step.says(r"buffer2 in a returned frame") for step in page.steps)


def released_in_order(first, second):
    def check(page):
        went = [int(size) for size, how, _ in step_lines(page.picture("heap_over_time.svg"))
                if how == "went"]
        return went.index(first) < went.index(second)
    return check


def frees_in_order(page):
    lines = [w for step in page.steps for w, a in step.texts if a.get("y") == "44"]
    return lines.index("std::free(buffer2);") < lines.index("std::free(buffer1);")


def exits_early(page):
    return page.steps[-1].says(r"^Step \d+: main ran line \d+ std::_Exit\(0\);") and \
        ends(page, "exited with status 0")


def library_block(page):
    """The libstdc++ block is listed in the byte map, and in the heap
    chart as a band of its own; the program's blocks keep heapdemo's
    colours."""
    map_, chart = page.picture("text_block.svg"), page.picture("heap_over_time.svg")
    specimen = Picture(os.path.join(drawn, "heap_over_time.svg"))
    swatches = lambda picture: {w: r["fill"] for (w, a), r in zip(
        [(w, a) for w, a in picture.texts if w.startswith("the block obtained")],
        [r for r in picture.rects if r.get("width") == "13"])}
    own = {w: fill for w, fill in swatches(chart).items() if "outside the program" not in w}
    return (map_.says(r"The \d+-byte block, obtained outside the program, in libstdc\+\+\.so")
            and any(r.get("fill") in heap_over_time.OUTSIDE_SITE_COLOURS for r in chart.rects)
            and own == swatches(specimen))


def from_new(page):
    steps = page.step_after("std::int32_t *buffer1 = new std::int32_t[100];")
    return steps and any(words.startswith("400 ") and "operator new" in words
                         for _, words in heap_boxes(steps[0]))


SHOWS = {
    "01": [("access_map", "a cell past the block's end, and the copy's bound past it", outside_cell)],
    "02": [("heap_over_time", "the heap ends with the text block in use", ends_in_use),
           ("gdb", "the text block never released", lambda page: not page.steps[-1].says(
               "std::free\\(buffer2\\)") and any(w.startswith("100 ") and "released" not in w
                                                   for _, w in heap_boxes(page.steps[-1])))],
    "03": [("gdb", "the program killed in the second free", lambda page: ends(
               page, "was killed by SIGABRT") and page.steps[-1].says("std::free\\(buffer1\\);"))],
    "04": [("access_map", "the text never read, and reads after the release outlined", never_read),
           ("heap_over_time", "the peak after both blocks were released", peak_after_releases),
           ("gdb", "printf given a released block", reads_released)],
    "05": [("access_map", "the bytes copied over themselves, touched more often", copied_over_itself)],
    "06": [("access_map", "the 400-byte block's bytes read", first_block_read),
           ("gdb", "the test of an uninitialised block", tests_uninitialised)],
    "07": [("access_map", "DHAT's failure named", valgrind_named("DHAT")),
           ("heap_over_time", "massif's failure named", valgrind_named("massif")),
           ("gdb", "buffer2 on the stack, and the end of the run", stack_text)],
    "08": [("heap_over_time", "the text block released first", released_in_order(100, 400)),
           ("gdb", "the frees in the other order", frees_in_order)],
    "09": [("gdb", "the program ended by _Exit", exits_early)],
    "10": [("access_map", "the library's block", library_block),
           ("heap_over_time", "the library's block, heapdemo's colours", library_block),
           ("gdb", "the block from new[]", from_new)],
    "11": [("access_map", "DHAT's failure named", valgrind_named("DHAT")),
           ("heap_over_time", "massif's failure named", valgrind_named("massif")),
           ("gdb", "the program killed in the free of a pointer into a block", lambda page: ends(
               page, "was killed by SIGABRT") and page.steps[-1].says(
               r"std::free\(buffer2 \+ 8\);"))],
    "14": [("access_map", "the 400-byte block's bytes read", first_block_read),
           ("heap_over_time", "the output buffer obtained inside fwrite", lambda page: page.picture(
               "heap_over_time.svg").says(r"obtained by the C library inside fwrite"))],
}


def inside(picture, name):
    """Every shape within the picture, and every text, by pictures.py's
    own measure of it."""
    for rect in picture.rects:
        right = float(rect.get("x", 0)) + float(rect["width"])
        bottom = float(rect.get("y", 0)) + float(rect["height"])
        if float(rect.get("x", 0)) < 0 or right > picture.width or bottom > picture.height:
            fail(f"{name}: a {rect.get('fill')} rectangle ends at ({right:.0f}, {bottom:.0f}), "
                 f"outside its {picture.width:.0f} by {picture.height:.0f} pixels")
            return
    for words, attrib in picture.texts:
        size, weight = float(attrib.get("font-size", 13)), attrib.get("font-weight", "normal")
        width = drawing.text_width(html.unescape(words), size, weight)
        x = float(attrib["x"]) - {"start": 0, "middle": width / 2, "end": width}[
            attrib.get("text-anchor", "start")]
        if x < 0 or x + width > picture.width:
            fail(f"{name}: {words!r} runs from {x:.0f} to {x + width:.0f}, outside its "
                 f"{picture.width:.0f} pixels")
            return


if args.exercises and not args.browser:
    heap_views = ("access_map", "massif")
    # Each exercise whose key says a heap view shows its fault has a check
    # here for each such view; gdb's pictures, which show the blocks at
    # every step, are checked wherever they show it.
    key = {n: [v for v in heap_views if e.shows.get(v) is not None]
           for n, e in KEY.EXERCISES.items()}
    key = {n: v for n, v in key.items() if v}
    only = set(args.only.split(",")) if args.only else set(KEY.EXERCISES)
    key = {n: v for n, v in key.items() if n in only}
    for n, views in key.items():
        missing = set(views) - {view for view, _, _ in SHOWS.get(n, [])}
        if missing:
            fail(f"exercise {n}: no check of its pictures for {', '.join(sorted(missing))}")
    ran = draw_exercises(sorted((set(key) | set(SHOWS)) & only))
    for n, (status, said) in sorted(ran.items()):
        page = Page(os.path.join(work, n), status, said)
        broken = any(KEY.EXERCISES[n].shows[view] in (KEY.SHARED["valgrind_crashed.access_map"], KEY.SHARED["valgrind_crashed.heap_over_time"])
                     for view in key.get(n, []))
        if (status != 0) != broken:
            fail(f"exercise {n}: pictures.py ended with status {status}:\n{said}")
        for name in sorted(os.listdir(page.folder)):
            if name.endswith(".svg"):
                inside(Picture(os.path.join(page.folder, name)), f"exercise {n}: {name}")
        for view, what, check in SHOWS.get(n, []):
            try:
                shown = check(page)
            except (AttributeError, ValueError, TypeError, IndexError) as error:
                shown = False
                what += f" (the pictures lack what the check reads: {error!r})"
            if shown:
                print(f"ok: exercise {n}: {view}: {what}")
            else:
                fail(f"exercise {n}: {view}: the pictures do not show {what}")
    sys.exit(1 if failures else 0)

if not args.browser:
    # Each picture the guide shows is what the tools draw today.
    for name in sorted(os.listdir(args.guide_pictures)):
        want, got = read(os.path.join(args.guide_pictures, name)), read(os.path.join(drawn, name))
        if want != got:
            fail(f"{name} differs from the guide's: regenerate it with "
                 f"python3 lab/pictures.py --program ./build/default/heapdemo DIR")
        else:
            print(f"ok: {name} is the guide's")
    sys.exit(1 if failures else 0)


def png_pixels(path):
    """A PNG's width, height and its pixels as RGB rows (8-bit, not
    interlaced, as Chromium writes it)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, width = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or colour not in (2, 6):
                raise SystemExit(f"{path}: a PNG of depth {depth}, colour type {colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], None
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        prior = previous or bytearray(stride)
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = prior[i], prior[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def chromium(*extra):
    return subprocess.run([args.browser, "--headless=new", "--no-sandbox", "--disable-gpu",
                           "--hide-scrollbars", "--force-device-scale-factor=1",
                           f"--user-data-dir={os.path.join(work, 'profile')}", *extra],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=180)


def screenshot(name, folder=drawn):
    path = os.path.join(folder, name)
    width, height = re.search(r'width="(\d+)" height="(\d+)"', read(path)).groups()
    shot = os.path.join(work, name + ".png")
    result = chromium(f"--window-size={width},{height}", f"--screenshot={shot}", "file://" + path)
    if not os.path.exists(shot):
        print(f"Chromium cannot run here (status {result.returncode}):\n"
              + result.stderr.decode("utf-8", "replace")[-1500:])
        sys.exit(77)
    return png_pixels(shot)


def hex_colour(rgb):
    return "#" + "".join(f"{c:02x}" for c in rgb)


def near(rgb, colour):
    want = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return all(abs(a - b) <= 8 for a, b in zip(rgb, want))


def pixel(rows, x, y, colour, what):
    got = rows[int(y)][int(x)]
    if near(got, colour):
        print(f"ok: {what}: {colour}")
    else:
        fail(f"{what}: {hex_colour(got)} at ({int(x)}, {int(y)}), not {colour}")


# Who touched which byte: the copy's bound falls after byte 80.
rows = screenshot("text_block.svg")
for byte, count, role in ((80, 1, "the copy's last zero"), (81, 0, "never touched")):
    x, y = text_block.cell_origin(byte)
    pixel(rows, x + text_block.CELL_WIDTH / 2, y + text_block.CELL_HEIGHT / 2,
          text_block.ACCESS_COLOURS[count], f"byte {byte}, {role}")

# The heap over time: the third step, when printf takes its buffer, is the
# peak, and only it is marked.
rows = screenshot("heap_over_time.svg")
below = heap_over_time.BAR_TOP + heap_over_time.BAR_HEIGHT - 20
pixel(rows, heap_over_time.bar_left(2) - 3, below, "#d62728", "step 3 marked as the peak")
pixel(rows, heap_over_time.bar_left(3) - 3, below, "#ffffff", "step 4 not marked")

# Memory after main's line 31, the first free: the 400-byte block is
# released, the text block still holds the text.
after_free = next((name for name in sorted(os.listdir(drawn))
                   if name.startswith("step-") and "main ran line 31</title>" in read(
                       os.path.join(drawn, name))), None)
if after_free is None:
    fail("no picture of memory after main's line 31")
else:
    rows = screenshot(after_free)
    inside = memory_steps.HEAP_LEFT + memory_steps.HEAP_WIDTH - 20
    for index, state in ((0, "released"), (1, "holds the text")):
        pixel(rows, inside, memory_steps.heap_box_top(index) + memory_steps.HEAP_HEIGHT - 6,
              memory_steps.STATE_COLOURS[state], f"{after_free}: block {index + 1} {state}")

# The page's own text, as the browser has it.
dom = chromium("--dump-dom", "file://" + os.path.join(drawn, "index.html")).stdout.decode()
for words in ("bytes 81-99: 0 accesses", "4596 bytes in use, the peak",
              "main, line 31: std::free(buffer1);",
              "400 bytes from malloc, obtained in main, line 22: released",
              "the copy&apos;s bound: 81 bytes"):
    if words in dom or words.replace("&apos;", "'") in dom:
        print(f"ok: the page says {words!r}")
    else:
        fail(f"the page does not say {words!r}")


# Every text of every picture on a page, as the browser lays it out: inside
# its picture, and no wider than pictures.py took it to be.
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


def laid_out(folder, what):
    measuring = os.path.join(folder, "measure.html")
    with open(measuring, "w", encoding="utf-8") as f:
        f.write(read(os.path.join(folder, "index.html")).replace("</body>", MEASURE + "</body>"))
    dom = chromium("--dump-dom", "file://" + measuring).stdout.decode()
    found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
    rows = [html.unescape(line).split("\t") for line in found[1].splitlines()] if found else []
    if not rows:
        fail(f"{what}: the browser measured no text")
        return
    bad = 0
    for name, words, size, weight, left, right, width in rows:
        left, right, width = float(left), float(right), float(width)
        if left < 0 or right > width:
            bad += 1
            fail(f"{what}: {name}: {words!r} runs from {left:.0f} to {right:.0f}, outside "
                 f"its {width:.0f} pixels")
        elif right - left > drawing.text_width(words, float(size), weight) + 0.5:
            bad += 1
            fail(f"{what}: {name}: {words!r} is {right - left:.1f} pixels wide, wider than "
                 f"pictures.py measured it")
    if not bad:
        print(f"ok: {what}: each of {len(rows)} texts inside its picture, as measured")


laid_out(drawn, "heapdemo's page")

if args.exercises:
    # Exercise 01's page: the byte written past the text block's end is a
    # striped cell beyond it, and its labels fit.
    (status, said), = draw_exercises(["01"]).values()
    folder = os.path.join(work, "01")
    if status != 0:
        fail(f"exercise 01: pictures.py ended with status {status}:\n{said}")
    else:
        map_ = Picture(os.path.join(folder, "text_block.svg"))
        size = block_size(map_)
        past = [r for r in cells(map_)[size:] if r["fill"] == text_block.OUTSIDE_FILL]
        rows = screenshot("text_block.svg", folder)
        if not past:
            fail("exercise 01: no cell past the text block's end")
        else:
            x, y = float(past[0]["x"]), float(past[0]["y"])
            region = [rows[int(y) + dy][int(x) + dx] for dy in range(3, text_block.CELL_HEIGHT - 3)
                      for dx in range(3, text_block.CELL_WIDTH - 3)]
            if any(near(rgb, text_block.OUTSIDE) for rgb in region):
                print(f"ok: exercise 01: the cell past the block's end is striped "
                      f"{text_block.OUTSIDE}")
            else:
                fail(f"exercise 01: the cell past the block's end at ({x:.0f}, {y:.0f}) shows no "
                     f"{text_block.OUTSIDE}")
        laid_out(folder, "exercise 01's page")

sys.exit(1 if failures else 0)
