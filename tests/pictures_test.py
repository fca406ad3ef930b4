#!/usr/bin/env python3
"""The pictures, drawn anew from the tools, against the guide's; and, with
--browser, the page as headless Chromium renders it: the pixels where the
design puts them, and the page's text.

    pictures_test.py LAB_DIR PROGRAM GUIDE_PICTURES_DIR [--browser CHROMIUM]

Exit status 77 when Chromium cannot run here, saying why.
"""

import argparse
import atexit
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

parser = argparse.ArgumentParser()
parser.add_argument("lab")
parser.add_argument("program")
parser.add_argument("guide_pictures")
parser.add_argument("--browser")
args = parser.parse_args()
sys.path.insert(0, args.lab)
sys.dont_write_bytecode = True
import pictures  # noqa: E402

work = tempfile.mkdtemp(prefix="pictures-test.")
atexit.register(shutil.rmtree, work, ignore_errors=True)
drawn = os.path.join(work, "page")
subprocess.run([sys.executable, os.path.join(args.lab, "pictures.py"), "--program", args.program,
                drawn], check=True, stdout=subprocess.DEVNULL)
failures = []


def fail(words):
    failures.append(words)
    print(f"FAILED: {words}")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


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


def screenshot(name):
    path = os.path.join(drawn, name)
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
    x, y = pictures.cell_origin(byte)
    pixel(rows, x + pictures.CELL_WIDTH / 2, y + pictures.CELL_HEIGHT / 2,
          pictures.ACCESS_COLOURS[count], f"byte {byte}, {role}")

# The heap over time: the third step, when printf takes its buffer, is the
# peak, and only it is marked.
rows = screenshot("heap_over_time.svg")
below = pictures.BAR_TOP + pictures.BAR_HEIGHT - 20
pixel(rows, pictures.bar_left(2) - 3, below, "#d62728", "step 3 marked as the peak")
pixel(rows, pictures.bar_left(3) - 3, below, "#ffffff", "step 4 not marked")

# Memory after main's line 31, the first free: the 400-byte block is
# released, the text block still holds the text.
after_free = next((name for name in sorted(os.listdir(drawn))
                   if name.startswith("step-") and "main ran line 31</title>" in read(
                       os.path.join(drawn, name))), None)
if after_free is None:
    fail("no picture of memory after main's line 31")
else:
    rows = screenshot(after_free)
    inside = pictures.HEAP_LEFT + pictures.HEAP_WIDTH - 20
    for index, state in ((0, "released"), (1, "holds the text")):
        pixel(rows, inside, pictures.heap_box_top(index) + pictures.HEAP_HEIGHT - 6,
              pictures.STATE_COLOURS[state], f"{after_free}: block {index + 1} {state}")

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

sys.exit(1 if failures else 0)
