"""Draw heapdemo's views as pictures, from the tools' own output on this
machine, and write them with the matching text views as one page.

    pictures.py [--program PROGRAM] FOLDER

FOLDER gets index.html, a page that holds everything, and each picture as
an SVG file of its own: text_block.svg (who touched which byte, from
valgrind's DHAT), heap_over_time.svg (from valgrind's massif) and
step-NN.svg (memory after each line of main and bla, from gdb).
"""

import argparse
import html
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the installed lab
LAB = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, LAB)
import access_map  # noqa: E402
import heap_over_time  # noqa: E402

WIDTH = 720
FONT = 'font-family="DejaVu Sans, Verdana, sans-serif"'

# Colours that differ in lightness as well as hue, so that a page printed
# in grey still tells them apart: darkest for the most accesses.
ACCESS_COLOURS = {3: "#08306b", 2: "#2171b5", 1: "#6baed6", 0: "#f2f2f2"}
ACCESS_ROLES = {
    3: "the text: written by the copy, read twice by printf",
    2: "its terminator: written by the copy, read once",
    1: "the copy's zeros: written once",
    0: "never touched: zero only because calloc made it so",
}
OTHER_ACCESSES = "#fd8d3c"

# The text block's cells: two rows of 50 bytes.
CELL_WIDTH, CELL_HEIGHT, CELLS_PER_ROW = 13, 26, 50
CELLS_LEFT, CELLS_TOP = 35, 84
ROW_GAP = 34


def cell_origin(byte):
    """Where a byte's cell starts in the text block picture."""
    row, column = divmod(byte, CELLS_PER_ROW)
    return CELLS_LEFT + column * CELL_WIDTH, CELLS_TOP + row * (CELL_HEIGHT + ROW_GAP)


def svg(width, height, body, title):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" {FONT} font-size="13">\n'
            f'<title>{html.escape(title)}</title>\n'
            f'<rect width="{width}" height="{height}" fill="#ffffff"/>\n'
            + "".join(body) + "</svg>\n")


def text(x, y, words, size=13, anchor="start", colour="#000000", weight="normal"):
    return (f'<text x="{x}" y="{y}" font-size="{size}" text-anchor="{anchor}" '
            f'fill="{colour}" font-weight="{weight}">{html.escape(words)}</text>\n')


def access_colour(count):
    return ACCESS_COLOURS.get(count, OTHER_ACCESSES)


def text_block_picture(blocks):
    """The program's blocks as DHAT counted their accesses: one cell a byte
    of the text block, and the 400-byte block below it."""
    body, y = [], 24
    body.append(text(CELLS_LEFT, y, "Who touched which byte of the text block (valgrind's DHAT)",
                     15, weight="bold"))
    mapped = [b for b in blocks if b[4] is not None and "(heapdemo.cpp:" in b[1]]
    text_block = next((b for b in mapped if b[0] == 100), None)
    other = [b for b in mapped if b is not text_block]
    if text_block is None:
        raise SystemExit("pictures.py: DHAT mapped no 100-byte block of the program's")
    size, where, read, written, counts, _ = text_block
    body.append(text(CELLS_LEFT, 46, f"{size} bytes, obtained {where}", 12))
    body.append(text(CELLS_LEFT, 62, f"read {read} bytes, written {written} bytes", 12))
    for byte, count in enumerate(counts):
        x, top = cell_origin(byte)
        body.append(f'<rect x="{x}" y="{top}" width="{CELL_WIDTH}" height="{CELL_HEIGHT}" '
                    f'fill="{access_colour(count)}" stroke="#808080" stroke-width="0.5"/>\n')
    for byte in range(0, size, 10):
        x, top = cell_origin(byte)
        body.append(text(x + 1, top + CELL_HEIGHT + 13, str(byte), 10, colour="#404040"))
    # The copy's bound: right after the last byte that anything touched.
    touched = [byte for byte, count in enumerate(counts) if count]
    if touched:
        bound = touched[-1] + 1
        x, top = cell_origin(bound - 1)
        x += CELL_WIDTH
        body.append(f'<line x1="{x}" y1="{top - 8}" x2="{x}" y2="{top + CELL_HEIGHT + 4}" '
                    f'stroke="#d62728" stroke-width="3"/>\n')
        body.append(text(x, top + CELL_HEIGHT + 28, f"the copy's bound: {bound} bytes", 11,
                         "middle", "#d62728"))
    y = cell_origin(size - 1)[1] + CELL_HEIGHT + 40
    for count in sorted(set(counts) | set(ACCESS_ROLES), reverse=True):
        if count not in counts:
            continue
        body.append(f'<rect x="{CELLS_LEFT}" y="{y - 11}" width="{CELL_WIDTH}" height="13" '
                    f'fill="{access_colour(count)}" stroke="#808080" stroke-width="0.5"/>\n')
        role = ACCESS_ROLES.get(count, "")
        label = f"{count} access{'' if count == 1 else 'es'}" + (f": {role}" if role else "")
        body.append(text(CELLS_LEFT + CELL_WIDTH + 8, y, label, 12))
        y += 20
    for size, where, read, written, counts, _ in other:
        y += 14
        touched = sum(1 for count in counts if count)
        words = "never read or written" if not touched else f"{touched} bytes touched"
        body.append(text(CELLS_LEFT, y, f"The {size}-byte block, obtained {where}: {words}", 12))
        y += 8
        columns = 100
        cell = (WIDTH - 2 * CELLS_LEFT) / columns
        for byte, count in enumerate(counts):
            row, column = divmod(byte, columns)
            body.append(f'<rect x="{CELLS_LEFT + column * cell:.1f}" y="{y + row * 8}" '
                        f'width="{cell:.1f}" height="8" fill="{access_colour(count)}" '
                        f'stroke="#808080" stroke-width="0.25"/>\n')
        y += (len(counts) + columns - 1) // columns * 8 + 10
    for line in ("Each cell is one byte, coloured by how often the program read or wrote it.",
                 "The copy stops at its bound; the bytes after it were never touched."):
        y += 16
        body.append(text(CELLS_LEFT, y, line, 11, colour="#404040"))
    return svg(WIDTH, y + 12, body, "Who touched which byte")


# The heap over time: one bar a step, each block a share of it.
BAR_LEFT, BAR_TOP, BAR_HEIGHT, BAR_WIDTH, BAR_GAP = 70, 60, 240, 56, 30
SITE_COLOURS = ["#08306b", "#6baed6", "#c6dbef", "#2171b5", "#f2f2f2"]


def bar_left(step):
    return BAR_LEFT + step * (BAR_WIDTH + BAR_GAP)


def heap_over_time_picture(steps):
    """Bytes in use after each step, each block's share, the peak marked,
    and each step labelled with the block that came or went."""
    sites = []
    for _, _, site, _ in steps:
        if site not in sites:
            sites.append(site)
    colour = {site: SITE_COLOURS[i % len(SITE_COLOURS)] for i, site in enumerate(sites)}
    top = max(in_use for in_use, _, _, _ in steps)
    scale = BAR_HEIGHT / top
    body = [text(BAR_LEFT - 50, 24, "The heap over time (valgrind's massif)", 15, weight="bold"),
            text(BAR_LEFT - 50, 44, "Bytes in use after each step, and each block's share", 12)]
    base = BAR_TOP + BAR_HEIGHT
    body.append(f'<line x1="{BAR_LEFT - 8}" y1="{base}" x2="{WIDTH - 10}" y2="{base}" '
                f'stroke="#000000" stroke-width="1"/>\n')
    for tick in (0, top):
        body.append(text(BAR_LEFT - 12, base - tick * scale + 4, str(tick), 10, "end"))
    in_use_by_site = {}
    for step, (in_use, change, site, peak) in enumerate(steps):
        in_use_by_site[site] = in_use_by_site.get(site, 0) + change
        x, y = bar_left(step), base
        for share_site in sites:
            share = in_use_by_site.get(share_site, 0)
            if share <= 0:
                continue
            height = max(share * scale, 2)
            y -= height
            body.append(f'<rect x="{x}" y="{y:.1f}" width="{BAR_WIDTH}" height="{height:.1f}" '
                        f'fill="{colour[share_site]}" stroke="#404040" stroke-width="0.5"/>\n')
        if peak:
            body.append(f'<rect x="{x - 3}" y="{y - 3:.1f}" width="{BAR_WIDTH + 6}" '
                        f'height="{base - y + 3:.1f}" fill="none" stroke="#d62728" '
                        f'stroke-width="3"/>\n')
            body.append(text(x + BAR_WIDTH / 2, y - 8, "the peak", 11, "middle", "#d62728"))
        body.append(text(x + BAR_WIDTH / 2, base + 16, str(in_use), 11, "middle"))
        body.append(text(x + BAR_WIDTH / 2, base + 30, f"step {step + 1}", 10, "middle", "#404040"))
    y = base + 56
    for step, (in_use, change, site, peak) in enumerate(steps):
        came = "came" if change > 0 else "went"
        body.append(text(BAR_LEFT - 50, y, f"{step + 1}. {abs(change)} bytes {came}, "
                         f"obtained {site}", 12))
        y += 18
    y += 6
    for site in sites:
        body.append(f'<rect x="{BAR_LEFT - 50}" y="{y - 11}" width="13" height="13" '
                    f'fill="{colour[site]}" stroke="#404040" stroke-width="0.5"/>\n')
        body.append(text(BAR_LEFT - 30, y, f"the block obtained {site}", 12))
        y += 18
    return svg(WIDTH, y + 8, body, "The heap over time")


# Memory after a line: the stack frames on the left, the heap on the right.
STATE_COLOURS = {"uninitialised": "#969696", "zero-filled": "#deebf7",
                 "holds the text": "#2171b5", "written": "#fd8d3c", "released": "#ffffff"}
FRAME_LEFT, FRAME_WIDTH, SLOT_HEIGHT = 20, 250, 26
HEAP_LEFT, HEAP_WIDTH, HEAP_HEIGHT, HEAP_GAP = 400, 300, 62, 14
STEP_TOP = 92


def heap_box_top(index):
    return STEP_TOP + index * (HEAP_HEIGHT + HEAP_GAP)


def obtained(block):
    where = f"{block['function']}, line {block['line']}"
    return f"by {block['inside']} in {where}" if block["inside"] else f"in {where}"


def step_picture(number, step):
    ran, at = step["ran"], step["at"]
    if ran:
        caption = f"Step {number}: {ran['function']} ran line {ran['line']}"
    else:
        caption = f"Step {number}: main is about to start"
    body = [text(FRAME_LEFT, 24, caption, 15, weight="bold")]
    if ran:
        body.append(text(FRAME_LEFT, 44, ran["text"], 12, colour="#404040"))
    body.append(text(FRAME_LEFT, 60, f"now at line {at['line']} of {at['function']}", 11,
                     colour="#404040"))
    body.append(text(FRAME_LEFT, STEP_TOP - 6, "the stack", 11, colour="#404040"))
    body.append(text(HEAP_LEFT, STEP_TOP - 6, "the heap", 11, colour="#404040"))
    body.append('<defs><marker id="arrow" viewBox="0 0 10 10" refX="10" refY="5" '
                'markerWidth="8" markerHeight="8" orient="auto-start-reverse">'
                '<path d="M 0 0 L 10 5 L 0 10 z" fill="#000000"/></marker></defs>\n')
    arrows, y = [], STEP_TOP + 4
    # The innermost frame first, at the top of the stack.
    for frame in step["frames"]:
        height = 24 + SLOT_HEIGHT * len(frame["variables"])
        body.append(f'<rect x="{FRAME_LEFT}" y="{y}" width="{FRAME_WIDTH}" height="{height}" '
                    f'fill="#ffffff" stroke="#000000" stroke-width="1.5"/>\n')
        body.append(text(FRAME_LEFT + 8, y + 17, f"{frame['function']}()", 13, weight="bold"))
        slot_y = y + 24
        for name, value in frame["variables"].items():
            body.append(text(FRAME_LEFT + 8, slot_y + 17, name, 12))
            body.append(f'<rect x="{FRAME_LEFT + 90}" y="{slot_y + 2}" width="150" '
                        f'height="{SLOT_HEIGHT - 6}" fill="#ffffff" stroke="#808080"/>\n')
            if isinstance(value, int):
                arrows.append((FRAME_LEFT + 165, slot_y + SLOT_HEIGHT / 2 - 1, value))
                body.append(f'<circle cx="{FRAME_LEFT + 165}" cy="{slot_y + SLOT_HEIGHT / 2 - 1}" '
                            f'r="3" fill="#000000"/>\n')
            else:
                body.append(text(FRAME_LEFT + 165, slot_y + 17, value if value else "?", 11,
                                 "middle", "#404040"))
            slot_y += SLOT_HEIGHT
        y += height + 10
    for index, block in enumerate(step["blocks"]):
        top = heap_box_top(index)
        state = block["state"]
        fill = STATE_COLOURS.get(state, "#fd8d3c")
        dash = ' stroke-dasharray="6 4"' if state == "released" else ""
        body.append(f'<rect x="{HEAP_LEFT}" y="{top}" width="{HEAP_WIDTH}" height="{HEAP_HEIGHT}" '
                    f'fill="{fill}" stroke="#000000" stroke-width="1.5"{dash}/>\n')
        ink = "#ffffff" if state == "holds the text" else "#000000"
        body.append(text(HEAP_LEFT + 8, top + 18, f"{block['size']} bytes, from {block['call']}",
                         13, colour=ink, weight="bold"))
        body.append(text(HEAP_LEFT + 8, top + 35, f"obtained {obtained(block)}", 11, colour=ink))
        words = state
        if state == "holds the text":
            words += ": " + json.dumps(block["text"])[1:-1]
        body.append(text(HEAP_LEFT + 8, top + 52, words, 11, colour=ink))
    for x, y_from, index in arrows:
        top = heap_box_top(index)
        body.append(f'<line x1="{x}" y1="{y_from}" x2="{HEAP_LEFT - 2}" '
                    f'y2="{top + HEAP_HEIGHT / 2}" stroke="#000000" stroke-width="1.5" '
                    f'marker-end="url(#arrow)"/>\n')
    bottom = max(y, heap_box_top(len(step["blocks"])))
    return svg(WIDTH, bottom + 10, body, caption)


def run(command, cwd):
    """What the command wrote to standard error; its standard output is the
    program's line, which the pictures do not need."""
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=300)
    if result.returncode != 0:
        raise SystemExit(f"pictures.py: {command[0]} ended with status {result.returncode}:\n"
                         + result.stderr.decode("utf-8", "replace")[-2000:])
    return result.stderr.decode("utf-8", "replace")


def views(program, cwd):
    """The three views, from the tools, as the readers take them."""
    dhat = run(["valgrind", "-q", "--tool=dhat", "--dhat-out-file=/dev/stderr", program], cwd)
    massif = run(["valgrind", "-q", "--tool=massif", "--time-unit=B", "--detailed-freq=1",
                  "--threshold=0", "--massif-out-file=/dev/stderr", program], cwd)
    gdb = run(["gdb", "-nx", "-q", "-batch", "-x", os.path.join(LAB, "memory_steps.py"), program],
              cwd)
    steps = [json.loads(line) for line in gdb.splitlines() if line.startswith("{")]
    return list(access_map.read(dhat)), list(heap_over_time.changes(massif)), steps


def steps_report(steps):
    """Memory after each line, as text."""
    lines = []
    for number, step in enumerate(steps, 1):
        ran = step["ran"]
        lines.append(f"step {number}: " + (f"{ran['function']}, line {ran['line']}: {ran['text']}"
                                           if ran else "main is about to start"))
        for block in step["blocks"]:
            lines.append(f"    {block['size']} bytes from {block['call']}, obtained "
                         f"{obtained(block)}: {block['state']}")
    return lines


def page(pictures, texts):
    parts = ["<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<title>heapdemo, as pictures</title>"
             "<style>body{font-family:'DejaVu Sans',Verdana,sans-serif;max-width:760px;margin:20px}"
             "pre{background:#f6f6f6;padding:8px;overflow-x:auto}"
             "figure{margin:0 0 28px 0}</style></head><body>\n"
             "<h1>heapdemo, as pictures</h1>\n"
             "<p>Drawn from what valgrind and gdb showed of the program on this machine.</p>\n"]
    for heading, names, view in (
            ("Who touched which byte", ["text_block.svg"], texts[0]),
            ("The heap over time", ["heap_over_time.svg"], texts[1]),
            ("Memory after each line", [n for n in pictures if n.startswith("step-")], texts[2])):
        parts.append(f"<h2>{heading}</h2>\n")
        for name in names:
            parts.append(f'<figure id="{name[:-4]}">{pictures[name]}</figure>\n')
        parts.append(f"<pre>{html.escape(view)}</pre>\n")
    parts.append("</body></html>\n")
    return "".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default="heapdemo", help="the heapdemo to draw")
    parser.add_argument("folder", help="where the page and the pictures go")
    args = parser.parse_args()
    program = shutil.which(args.program) if os.sep not in args.program else args.program
    if not program:
        parser.error(f"{args.program} is not found")
    with tempfile.TemporaryDirectory(prefix="heapdemo-pictures.") as cwd:
        blocks, over_time, steps = views(os.path.abspath(program), cwd)
    pictures = {"text_block.svg": text_block_picture(blocks),
                "heap_over_time.svg": heap_over_time_picture(over_time)}
    for number, step in enumerate(steps, 1):
        pictures[f"step-{number:02}.svg"] = step_picture(number, step)
    texts = ["\n".join(lines) + "\n" for lines in (
        access_map.report(blocks), heap_over_time.report(over_time), steps_report(steps))]
    os.makedirs(args.folder, exist_ok=True)
    for name, picture in pictures.items():
        with open(os.path.join(args.folder, name), "w", encoding="utf-8") as f:
            f.write(picture)
    with open(os.path.join(args.folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(page(pictures, texts))
    print(os.path.join(args.folder, "index.html"))


if __name__ == "__main__":
    main()
