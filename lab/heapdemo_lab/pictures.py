"""Draw heapdemo's views as pictures, from the tools' own output on this
machine, and write them with the matching text views as one page.

    python3 lab/pictures.py [--program PROGRAM] FOLDER

FOLDER gets index.html, a page that holds everything, and each picture as
an SVG file of its own: text_block.svg (who touched which byte, from
valgrind's DHAT, with the copy's bound from gdb and what memcheck saw
touched outside the blocks), heap_over_time.svg (from valgrind's massif)
and step-NN.svg (memory after each line of main and bla, from gdb).

Where a tool fails, the page names it with its last words and the other
pictures are drawn all the same; the exit status is then 1.
"""

import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from heapdemo_lab.declared import LAB
from heapdemo_lab.readers import dhat as access_map
from heapdemo_lab.readers import massif as heap_over_time
from heapdemo_lab.readers import memcheck

WIDTH = 720
FONT = 'font-family="DejaVu Sans, Verdana, sans-serif"'

# Colours that differ in lightness as well as hue, so that a page printed
# in grey still tells them apart: darkest for the most accesses.
ACCESS_COLOURS = {3: "#08306b", 2: "#2171b5", 1: "#6baed6", 0: "#f2f2f2"}
OTHER_ACCESSES = "#fd8d3c"
# A byte touched outside a live block: red stripes, which grey keeps apart.
OUTSIDE = "#d62728"
OUTSIDE_FILL = "url(#outside)"
OUTSIDE_PATTERN = ('<defs><pattern id="outside" width="6" height="6" patternUnits="userSpaceOnUse" '
                   'patternTransform="rotate(45)"><rect width="6" height="6" fill="#ffffff"/>'
                   f'<rect width="3" height="6" fill="{OUTSIDE}"/></pattern></defs>\n')
MARGIN = 10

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


# DejaVu Sans's advance widths in ems, rounded up by class, so that a text
# measured here is never narrower than it is drawn (Verdana is no wider).
NARROW, MIDDLE, WIDE = set(" ijl|!.,:;'`"), set("ftrI()[]-\"/*_?"), set("mwMW%@+=<>#&~")


def text_width(words, size, weight="normal"):
    ems = sum(0.32 if c in NARROW else 0.45 if c in MIDDLE else 1.0 if c in WIDE
              else 0.8 if c.isupper() else 0.64 for c in words)
    return ems * size * (1.1 if weight == "bold" else 1.0)


def wrapped(words, size, width, weight="normal"):
    """The words as lines no wider than width."""
    lines = []
    for word in words.split(" "):
        if lines and text_width(lines[-1] + " " + word, size, weight) <= width:
            lines[-1] += " " + word
        else:
            lines.append(word)
    return lines


def placed(x, words, size, width, anchor="middle"):
    """The anchor and x at which the words, centred on x, stay inside the
    picture."""
    half = text_width(words, size) / 2
    if anchor == "middle" and x + half > width - MARGIN:
        return width - MARGIN, "end"
    if anchor == "middle" and x - half < MARGIN:
        return MARGIN, "start"
    return x, anchor


def text(x, y, words, size=13, anchor="start", colour="#000000", weight="normal"):
    return (f'<text x="{x}" y="{y}" font-size="{size}" text-anchor="{anchor}" '
            f'fill="{colour}" font-weight="{weight}">{html.escape(words)}</text>\n')


def access_colour(count):
    return ACCESS_COLOURS.get(count, OTHER_ACCESSES)


def block_index(blocks, block):
    """The index, among the profile's blocks, of one of gdb's."""
    own = re.compile(rf"\b{re.escape(block['function'])}(\(\))? \(heapdemo\.cpp:{block['line']}\)")
    return next((i for i, b in enumerate(blocks) if b[0] == block["size"] and own.search(b[1])),
                None)


def copy_into(blocks, steps):
    """The copy gdb saw, as (index of its block among the profile's, its
    offset there, its bound, the length of its text), and gdb's block."""
    last = steps[-1] if steps else {}
    for copy in last.get("copies", []):
        if copy["block"] is not None:
            block = last["blocks"][copy["block"]]
            index = block_index(blocks, block)
            if index is not None:
                return (index, copy["offset"], copy["bound"], copy["length"]), block
    return None, None


def runs_of(keys):
    """(first, last, key) for each run of equal keys."""
    found, start = [], 0
    for end in range(1, len(keys) + 1):
        if end == len(keys) or keys[end] != keys[start]:
            found.append((start, end - 1, keys[start]))
            start = end
    return found


def times(n):
    return {1: "once", 2: "twice"}.get(n, f"{n} times")


def bytes_named(first, last):
    return f"byte {first}" if first == last else f"bytes {first}-{last}"


def byte_roles(size, counts, written, copy, call):
    """Each byte's role, as what the data says of it: the copy's part in it
    (gdb), its accesses (DHAT) and how its block came (gdb)."""
    roles = []
    copied = 0 if copy is None else max(0, min(copy[1] + copy[2], size) - max(copy[1], 0))
    # DHAT wrote down no more bytes written than the copy wrote: all the
    # other accesses were reads.
    reads = copy is not None and written == copied
    for byte, count in enumerate(counts):
        if copy is None:
            roles.append((count, ""))
            continue
        at = byte - copy[1]
        if 0 <= at < copy[2]:
            role = ("the text, written by the copy" if at < copy[3] else
                    "the text's terminating zero, written by the copy" if at == copy[3] else
                    "zero-filled by the copy up to its bound")
            more = count - 1
        else:
            role = "not written by the copy"
            more = count
        then = ", then" if 0 <= at < copy[2] else ","
        if more:
            role += f"{then} read {times(more)}" if reads else f"{then} accessed {times(more)} more"
        elif at < 0 or at >= copy[2]:
            role = "never touched"
        else:
            role += ", never read"
        if not 0 <= at < copy[2] and call:
            role += ("; zero, as calloc made the block" if call == "calloc"
                     else f"; never set: {call} does not clear a block")
        roles.append((count, role))
    return roles


def invalid_for(invalid, block):
    """memcheck's accesses outside a live block that name this block."""
    size, where = block[0], block[1]
    return [access for access in invalid if access["size"] == size and access["where"] == where]


def legend(body, x, y, width, fill, words, size=12, gap=8, stroke="#808080"):
    """A swatch and its words, wrapped to the picture's width; the next y."""
    body.append(f'<rect x="{x}" y="{y - 11}" width="{CELL_WIDTH}" height="13" '
                f'fill="{fill}" stroke="{stroke}" stroke-width="0.5"/>\n')
    for line in wrapped(words, size, width - MARGIN - (x + CELL_WIDTH + gap)):
        body.append(text(x + CELL_WIDTH + gap, y, line, size))
        y += 16
    return y + 4


def paragraph(body, x, y, words, size, width, colour="#000000", weight="normal"):
    """Words wrapped to the picture's width, from y; the y below them."""
    for line in wrapped(words, size, width - MARGIN - x, weight):
        body.append(text(x, y, line, size, colour=colour, weight=weight))
        y += size + 4
    return y


def text_block_picture(blocks, steps=(), invalid=(), unknown=()):
    """The program's blocks as DHAT counted their accesses: one cell a byte
    of the block the copy wrote into, and the other blocks below it.  The
    copy's bound is its own argument, as gdb read it; a byte that memcheck
    saw touched past the block's end is a cell beyond it, and one touched
    after the block's release is outlined.  unknown names what could not
    be told, with why."""
    width = WIDTH
    body, y = [OUTSIDE_PATTERN], 24
    body.append(text(CELLS_LEFT, y, "Who touched which byte of the text block (valgrind's DHAT)",
                     15, weight="bold"))
    mapped = [b for b in blocks if b[4] is not None and "(heapdemo.cpp:" in b[1]]
    copy, gdb_block = copy_into(blocks, steps)
    text_block = blocks[copy[0]] if copy else next((b for b in mapped if b[0] == 100), None)
    if text_block is None or text_block[4] is None:
        raise SystemExit("pictures.py: DHAT mapped no block that the copy wrote into")
    other = [b for b in blocks if b is not text_block]
    size, where, read, written, counts, _ = text_block
    call = gdb_block["call"] if gdb_block else None
    y = paragraph(body, CELLS_LEFT, 46, f"{size} bytes" + (f" from {call}" if call else "")
                  + f", obtained {where}", 12, width)
    body.append(text(CELLS_LEFT, y, f"read {read} bytes, written {written} bytes", 12))
    cells_top = y + 22
    origin_of = lambda byte: (cell_origin(byte)[0], cell_origin(byte)[1] - CELLS_TOP + cells_top)
    for byte, count in enumerate(counts):
        x, top = origin_of(byte)
        body.append(f'<rect x="{x}" y="{top}" width="{CELL_WIDTH}" height="{CELL_HEIGHT}" '
                    f'fill="{access_colour(count)}" stroke="#808080" stroke-width="0.5"/>\n')
    for byte in range(0, size, 10):
        x, top = origin_of(byte)
        body.append(text(x + 1, top + CELL_HEIGHT + 13, str(byte), 10, colour="#404040"))
    # Past the block's end, a gap, then the bytes touched there.
    accesses = invalid_for(invalid, text_block)
    past = sorted({byte for access in accesses if not access["freed"]
                   for byte in range(access["offset"], access["offset"] + access["length"])
                   if byte >= size})
    if copy and copy[1] + copy[2] > size:
        past = sorted(set(past) | set(range(size, copy[1] + copy[2])))
    end_x, end_top = origin_of(size - 1)
    end_x += CELL_WIDTH
    beyond = lambda byte: end_x + 6 + (byte - size) * CELL_WIDTH
    for byte in past:
        body.append(f'<rect x="{beyond(byte)}" y="{end_top}" width="{CELL_WIDTH}" '
                    f'height="{CELL_HEIGHT}" fill="{OUTSIDE_FILL}" stroke="{OUTSIDE}" '
                    f'stroke-width="1" stroke-dasharray="3 2"/>\n')
        width = max(width, int(beyond(byte) + CELL_WIDTH + MARGIN))
    if past:
        body.append(f'<line x1="{end_x + 3}" y1="{end_top - 6}" x2="{end_x + 3}" '
                    f'y2="{end_top + CELL_HEIGHT + 6}" stroke="#000000" stroke-width="1.5"/>\n')
        body.append(text(beyond(past[0]) + 1, end_top + CELL_HEIGHT + 13, str(past[0]), 10,
                         colour=OUTSIDE))
    # Bytes touched after the block's release.
    released = sorted({byte for access in accesses if access["freed"]
                       for byte in range(access["offset"], access["offset"] + access["length"])
                       if 0 <= byte < size})
    for byte in released:
        x, top = origin_of(byte)
        body.append(f'<rect x="{x + 1.5}" y="{top + 1.5}" width="{CELL_WIDTH - 3}" '
                    f'height="{CELL_HEIGHT - 3}" fill="none" stroke="{OUTSIDE}" stroke-width="2"/>\n')
    # The copy's bound: where its own argument says it stops.
    if copy:
        bound = copy[1] + copy[2]
        if bound > size:
            x, top = beyond(bound - 1) + CELL_WIDTH, end_top
        else:
            x, top = origin_of(bound - 1)
            x += CELL_WIDTH
        body.append(f'<line x1="{x}" y1="{top - 8}" x2="{x}" y2="{top + CELL_HEIGHT + 4}" '
                    f'stroke="#d62728" stroke-width="3"/>\n')
        words = f"the copy's bound: {copy[2]} bytes"
        at, anchor = placed(x, words, 11, width)
        body.append(text(at, top + CELL_HEIGHT + 28, words, 11, anchor, "#d62728"))
    y = origin_of(size - 1)[1] + CELL_HEIGHT + 40
    roles = byte_roles(size, counts, written, copy, call)
    for first, last, (count, role) in runs_of(roles):
        label = (f"{bytes_named(first, last)}, {count} access{'' if count == 1 else 'es'}"
                 + (f": {role}" if role else ""))
        y = legend(body, CELLS_LEFT, y, width, access_colour(count), label)
    for first, last, _ in runs_of([byte - i for i, byte in enumerate(past)]):
        first, last = past[first], past[last]
        said = [access for access in accesses if not access["freed"]
                and access["offset"] <= last and access["offset"] + access["length"] > first]
        words = f"{bytes_named(first, last)}, past the block's end"
        if copy and first < copy[1] + copy[2]:
            words += ": written by the copy, whose bound is past the end"
        for access in said[:3]:
            words += f"; memcheck: {access['what']}, {access['by']}"
        y = legend(body, CELLS_LEFT, y, width, OUTSIDE_FILL, words)
    if released:
        spans = [(released[a], released[b]) for a, b, _ in
                 runs_of([byte - i for i, byte in enumerate(released)])]
        named = [f"{first}-{last}" if first != last else f"{first}" for first, last in spans]
        words = (f"byte{'s' if len(released) > 1 else ''} "
                 + (", ".join(named[:-1]) + " and " if len(named) > 1 else "") + named[-1]
                 + ", outlined: touched after the block was released")
        said = [a for a in accesses if a["freed"]]
        for what, by in dict.fromkeys((a["what"], a["by"]) for a in said):
            words += f"; memcheck: {what}, {by}"
        y = legend(body, CELLS_LEFT, y, width, "#ffffff", words, stroke=OUTSIDE)
    for block in other:
        b_size, b_where, b_read, b_written, b_counts, _ = block
        y += 14
        if b_counts is None:
            y = paragraph(body, CELLS_LEFT, y, f"The {b_size}-byte block, obtained {b_where}: "
                          f"read {b_read} bytes, written {b_written} bytes; no access map, "
                          "as DHAT maps only blocks of up to 1024 bytes", 12, width) - 16
            continue
        touched = sum(1 for count in b_counts if count)
        words = "never read or written" if not touched else f"{touched} bytes touched"
        y = paragraph(body, CELLS_LEFT, y, f"The {b_size}-byte block, obtained {b_where}: {words}",
                      12, width) - 8
        columns = 100
        cell = (WIDTH - 2 * CELLS_LEFT) / columns
        after = {byte for access in invalid_for(invalid, block) if access["freed"]
                 for byte in range(access["offset"], access["offset"] + access["length"])}
        for byte, count in enumerate(b_counts):
            row, column = divmod(byte, columns)
            body.append(f'<rect x="{CELLS_LEFT + column * cell:.1f}" y="{y + row * 8}" '
                        f'width="{cell:.1f}" height="8" fill="{access_colour(count)}" '
                        f'stroke="#808080" stroke-width="0.25"/>\n')
        for first, last, _ in runs_of([byte - i for i, byte in enumerate(sorted(after))]):
            first, last = sorted(after)[first], sorted(after)[last]
            for row in range(first // columns, last // columns + 1):
                left = max(first, row * columns) % columns
                right = min(last, row * columns + columns - 1) % columns + 1
                body.append(f'<rect x="{CELLS_LEFT + left * cell:.1f}" y="{y + row * 8}" '
                            f'width="{(right - left) * cell:.1f}" height="8" fill="none" '
                            f'stroke="{OUTSIDE}" stroke-width="1.5"/>\n')
        y += (len(b_counts) + columns - 1) // columns * 8 + 10
        for what, by in dict.fromkeys((a["what"], a["by"]) for a in invalid_for(invalid, block)
                                      if a["freed"]):
            y = paragraph(body, CELLS_LEFT, y + 6, f"Outlined: touched after the block was "
                          f"released; memcheck: {what}, {by}", 11, width, OUTSIDE) - 4
    lines = ["Each cell is one byte, coloured by how often the program read or wrote it."]
    if copy:
        lines.append(f"The copy stops at its bound, {copy[2]} bytes from where it starts, "
                     "as gdb read it at the call.")
    lines += list(unknown)
    y += 8
    for line in lines:
        y = paragraph(body, CELLS_LEFT, y + 16, line, 11, width, "#404040") - 15
    return svg(width, y + 12, body, "Who touched which byte")


# The heap over time: one bar a step, each block a share of it.
BAR_LEFT, BAR_TOP, BAR_HEIGHT, BAR_WIDTH, BAR_GAP = 70, 60, 240, 56, 30
SITE_COLOURS = ["#08306b", "#6baed6", "#c6dbef", "#2171b5", "#f2f2f2"]
# Blocks that the program did not ask for (a library's, before main): in
# colours of their own, so that the program's keep heapdemo's, and in a
# band of their own height at the foot of a bar, not to scale.
OUTSIDE_SITE_COLOURS = ["#fdd0a2", "#a63603"]
BAND = 36


def bar_pitch(count=0):
    """The room a bar takes, so that count bars fit in the picture."""
    room = (WIDTH - MARGIN - BAR_LEFT) / count if count else BAR_WIDTH + BAR_GAP
    return min(BAR_WIDTH + BAR_GAP, room)


def bar_left(step, count=0):
    left = BAR_LEFT + step * bar_pitch(count)
    return left if isinstance(left, int) else round(left, 1)


def outside_program(site):
    return site.startswith("outside the program")


def heap_over_time_picture(steps):
    """Bytes in use after each step, each block's share, the peak marked,
    and each step labelled with the block that came or went."""
    sites = []
    for _, _, site, _ in steps:
        if site not in sites:
            sites.append(site)
    own = [site for site in sites if not outside_program(site)]
    others = [site for site in sites if outside_program(site)]
    colour = {site: SITE_COLOURS[i % len(SITE_COLOURS)] for i, site in enumerate(own)}
    colour.update({site: OUTSIDE_SITE_COLOURS[i % len(OUTSIDE_SITE_COLOURS)]
                   for i, site in enumerate(others)})
    in_use_by_site, own_in_use, shares = {}, [], []
    for in_use, change, site, peak in steps:
        in_use_by_site[site] = in_use_by_site.get(site, 0) + change
        shares.append(dict(in_use_by_site))
        own_in_use.append(sum(v for k, v in in_use_by_site.items() if k in own and v > 0))
    band = BAND if others else 0
    top = max(own_in_use) if others else max(in_use for in_use, _, _, _ in steps)
    scale = (BAR_HEIGHT - band) / max(top, 1)
    pitch = bar_pitch(len(steps))
    bar_width = BAR_WIDTH if pitch == BAR_WIDTH + BAR_GAP else \
        round(BAR_WIDTH * pitch / (BAR_WIDTH + BAR_GAP), 1)
    body = [text(BAR_LEFT - 50, 24, "The heap over time (valgrind's massif)", 15, weight="bold"),
            text(BAR_LEFT - 50, 44, "Bytes in use after each step, and each block's share", 12)]
    base = BAR_TOP + BAR_HEIGHT
    body.append(f'<line x1="{BAR_LEFT - 8}" y1="{base}" x2="{WIDTH - 10}" y2="{base}" '
                f'stroke="#000000" stroke-width="1"/>\n')
    tallest = max(range(len(steps)), key=lambda i: steps[i][0])
    if others:
        height = own_in_use[tallest] * scale + band * any(
            shares[tallest].get(site, 0) > 0 for site in others)
    else:
        height = top * scale
    for tick, at in ((0, 0.0), (steps[tallest][0], height)):
        body.append(text(BAR_LEFT - 12, base - at + 4, str(tick), 10, "end"))
    for step, (in_use, change, site, peak) in enumerate(steps):
        x, y = bar_left(step, len(steps)), base
        outside_bytes = sum(shares[step].get(o, 0) for o in others if shares[step].get(o, 0) > 0)
        for share_site in others + own:
            share = shares[step].get(share_site, 0)
            if share <= 0:
                continue
            if share_site in others:
                height = band * share / outside_bytes
            else:
                height = max(share * scale, 2)
            y -= height
            body.append(f'<rect x="{x}" y="{y:.1f}" width="{bar_width}" '
                        f'height="{height:.1f}" fill="{colour[share_site]}" stroke="#404040" '
                        f'stroke-width="0.5"/>\n')
        if outside_bytes:
            # The band is not to scale: a break across it says so.
            middle = base - band / 2
            body.append(f'<path d="M {x - 3:.1f} {middle + 3:.1f} l {bar_width / 2 + 3:.1f} -6 '
                        f'l {bar_width / 2 + 3:.1f} 6" fill="none" stroke="#ffffff" '
                        f'stroke-width="3"/>\n')
        if peak:
            body.append(f'<rect x="{x - 3}" y="{y - 3:.1f}" width="{bar_width + 6}" '
                        f'height="{base - y + 3:.1f}" fill="none" stroke="#d62728" '
                        f'stroke-width="3"/>\n')
            body.append(text(x + bar_width / 2, y - 8, "the peak", 11, "middle", "#d62728"))
        body.append(text(x + bar_width / 2, base + 16, str(in_use), 11, "middle"))
        body.append(text(x + bar_width / 2, base + 30, f"step {step + 1}", 10, "middle",
                         "#404040"))
    y = base + 56
    for step, (in_use, change, site, peak) in enumerate(steps):
        came = "came" if change > 0 else "went"
        y = paragraph(body, BAR_LEFT - 50, y, f"{step + 1}. {abs(change)} bytes {came}, "
                      f"obtained {site}", 12, WIDTH) + 2
    y += 6
    for site in sites:
        words = f"the block obtained {site}"
        if site in others:
            words += ": not to scale, a band at the foot of each bar it is in"
        y = legend(body, BAR_LEFT - 50, y, WIDTH, colour[site], words, gap=7,
                   stroke="#404040") - 2
    left = {site: bytes_ for site, bytes_ in in_use_by_site.items() if bytes_ > 0}
    if left:
        y += 4
        still = "; ".join(f"{bytes_} bytes obtained {site}" for site, bytes_ in left.items())
        y = paragraph(body, BAR_LEFT - 50, y, f"Still in use at the end: {still}", 12, WIDTH,
                      "#d62728") - 8
    return svg(WIDTH, y + 8, body, "The heap over time")


# Memory after a line: the stack frames on the left, the heap on the right.
STATE_COLOURS = {"uninitialised": "#969696", "zero-filled": "#deebf7",
                 "holds the text": "#2171b5", "written": "#fd8d3c", "released": "#ffffff"}
FRAME_LEFT, FRAME_WIDTH, SLOT_HEIGHT = 20, 250, 26
HEAP_LEFT, HEAP_WIDTH, HEAP_HEIGHT, HEAP_GAP = 400, 300, 62, 14
STEP_TOP = 92


def heap_box_top(index, heights=()):
    """Where a block's box starts: after the boxes above it, each as high as
    its words need (HEAP_HEIGHT at the least)."""
    above = sum(heights[:index]) if heights else index * HEAP_HEIGHT
    return STEP_TOP + above + index * HEAP_GAP


def obtained(block):
    where = f"{block['function']}, line {block['line']}"
    return f"by {block['inside']} in {where}" if block["inside"] else f"in {where}"


def box_lines(block):
    """A block's words in its box: (words, size, weight), wrapped to it."""
    state = block["state"]
    words = state
    if state == "holds the text":
        words += ": " + json.dumps(block["text"])[1:-1]
    room = HEAP_WIDTH - 16
    return ([(line, 13, "bold") for line in wrapped(f"{block['size']} bytes, from {block['call']}",
                                                   13, room, "bold")]
            + [(line, 11, "normal") for line in wrapped(f"obtained {obtained(block)}", 11, room)]
            + [(line, 11, "normal") for line in wrapped(words, 11, room)])


def ending(step):
    """How the program ended in this step's line, if it did."""
    return f"and the program {'was ' if step['end'].startswith('killed') else ''}{step['end']}" \
        if step.get("end") else None


def step_picture(number, step):
    ran, at = step["ran"], step["at"]
    if ran:
        caption = f"Step {number}: {ran['function']} ran line {ran['line']}"
    else:
        caption = f"Step {number}: main is about to start"
    body = [text(FRAME_LEFT, 24, caption, 15, weight="bold")]
    if ran:
        body.append(text(FRAME_LEFT, 44, ran["text"], 12, colour="#404040"))
    if ending(step):
        where = f", in line {at['line']} of {at['function']}" if at else ""
        body.append(text(FRAME_LEFT, 60, ending(step) + where, 11, colour="#d62728",
                         weight="bold"))
    else:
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
                words = value if value else "?"
                size = 11 if text_width(words, 11) <= 144 else 9
                body.append(text(FRAME_LEFT + 165, slot_y + 17, words, size, "middle", "#404040"))
            slot_y += SLOT_HEIGHT
        y += height + 10
    lines = [box_lines(block) for block in step["blocks"]]
    heights = [max(HEAP_HEIGHT, 10 + 17 * len(words)) for words in lines]
    for index, block in enumerate(step["blocks"]):
        top, height = heap_box_top(index, heights), heights[index]
        state = block["state"]
        fill = STATE_COLOURS.get(state, "#fd8d3c")
        dash = ' stroke-dasharray="6 4"' if state == "released" else ""
        body.append(f'<rect x="{HEAP_LEFT}" y="{top}" width="{HEAP_WIDTH}" height="{height}" '
                    f'fill="{fill}" stroke="#000000" stroke-width="1.5"{dash}/>\n')
        ink = "#ffffff" if state == "holds the text" else "#000000"
        for row, (words, size, weight) in enumerate(lines[index]):
            body.append(text(HEAP_LEFT + 8, top + 18 + 17 * row, words, size, colour=ink,
                             weight=weight))
    for x, y_from, index in arrows:
        top = heap_box_top(index, heights)
        body.append(f'<line x1="{x}" y1="{y_from}" x2="{HEAP_LEFT - 2}" '
                    f'y2="{top + heights[index] / 2}" stroke="#000000" stroke-width="1.5" '
                    f'marker-end="url(#arrow)"/>\n')
    bottom = max(y, heap_box_top(len(step["blocks"]), heights + [0]))
    return svg(WIDTH, bottom + 10, body, caption)


class Failed(Exception):
    """A tool that gave nothing to draw: which, how it ended, its last words."""

    def __init__(self, tool, status, words):
        super().__init__(tool)
        self.tool, self.status = tool, status
        self.all_lines = words.strip().splitlines()
        self.lines = self.all_lines[-25:]

    def last_line(self):
        """The tool's own line on why it stopped, or else its last line."""
        name = self.tool.split()[0].split("'")[0]
        own = [line for line in self.all_lines if line.startswith(name + ":")]
        return own[0] if own else (self.lines[-1] if self.lines else "(nothing)")

    def __str__(self):
        return f"{self.tool} ended with status {self.status}: {self.last_line()}"


TOOLS = {
    "valgrind's DHAT": ["valgrind", "-q", "--tool=dhat", "--dhat-out-file=/dev/stderr"],
    "valgrind's massif": ["valgrind", "-q", "--tool=massif", "--time-unit=B",
                          "--detailed-freq=1", "--threshold=0", "--massif-out-file=/dev/stderr"],
    "valgrind's memcheck": ["valgrind", "-q", "--xml=yes", "--xml-file=memcheck.xml"],
    "gdb": ["gdb", "-nx", "-q", "-batch", "-x", os.path.join(LAB, "debuggers", "memory_steps.py")],
}


def run_all(program, cwd):
    """Each tool's exit status and standard error, the tools run side by
    side; standard output is the program's line, which no picture needs."""
    running = {}
    for number, (name, command) in enumerate(TOOLS.items()):
        with open(os.path.join(cwd, f"{number}.err"), "wb") as err:
            running[name] = subprocess.Popen(command + [program], cwd=cwd,
                                             stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=err)
    ran = {}
    for number, (name, process) in enumerate(running.items()):
        try:
            status = process.wait(timeout=300)
        except subprocess.TimeoutExpired:
            process.kill()
            status = f"{process.wait()}, stopped after 300 seconds"
        with open(os.path.join(cwd, f"{number}.err"), "rb") as err:
            ran[name] = status, err.read().decode("utf-8", "replace")
    return ran


def views(program, cwd):
    """What each tool showed, as the readers take it, and the tools that
    gave nothing to draw."""
    ran = run_all(program, cwd)
    got, failed = {}, {}

    def read(name, reader):
        status, words = ran[name]
        try:
            got[name] = reader(words)
        except (SystemExit, ValueError, ElementTree.ParseError, KeyError) as error:
            failed[name] = Failed(name, status, words + f"\n{error}" * (not words.strip()))

    read("valgrind's DHAT", lambda words: list(access_map.read(words)))
    read("valgrind's massif", lambda words: list(heap_over_time.changes(words)))

    def memcheck_file(_):
        with open(os.path.join(cwd, "memcheck.xml"), encoding="utf-8", errors="replace") as f:
            return memcheck.invalid_accesses(f.read())
    try:
        read("valgrind's memcheck", memcheck_file)
    except OSError as error:
        failed["valgrind's memcheck"] = Failed("valgrind's memcheck", ran["valgrind's memcheck"][0],
                                               ran["valgrind's memcheck"][1] + str(error))

    def steps(words):
        found = [json.loads(line) for line in words.splitlines() if line.startswith("{")]
        if not found:
            raise ValueError("gdb stopped at no line of main")
        return found
    read("gdb", steps)
    return got, failed


def steps_report(steps):
    """Memory after each line, as text."""
    lines = []
    for number, step in enumerate(steps, 1):
        ran = step["ran"]
        lines.append(f"step {number}: " + (f"{ran['function']}, line {ran['line']}: {ran['text']}"
                                           if ran else "main is about to start"))
        if ending(step):
            lines.append(f"    {ending(step)}")
        for block in step["blocks"]:
            lines.append(f"    {block['size']} bytes from {block['call']}, obtained "
                         f"{obtained(block)}: {block['state']}")
    return lines


def page(name, pictures, texts, failed):
    parts = ["<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             f"<title>{html.escape(name)}, as pictures</title>"
             "<style>body{font-family:'DejaVu Sans',Verdana,sans-serif;max-width:760px;margin:20px}"
             "pre{background:#f6f6f6;padding:8px;overflow-x:auto}"
             ".failed{color:#d62728}"
             "figure{margin:0 0 28px 0}</style></head><body>\n"
             f"<h1>{html.escape(name)}, as pictures</h1>\n"
             "<p>Drawn from what valgrind and gdb showed of the program on this machine.</p>\n"]
    if failed:
        parts.append('<h2 class="failed">What could not be drawn</h2>\n')
        for failure in failed.values():
            parts.append(f'<p class="failed" id="failed-{failure.tool.split()[-1]}">'
                         f"<strong>{html.escape(failure.tool)}</strong> gave nothing to draw: "
                         f"it ended with status {failure.status}, saying "
                         f"<code>{html.escape(failure.last_line())}</code></p>\n"
                         f"<pre>{html.escape(chr(10).join(failure.lines))}</pre>\n")
    for heading, names, view in (
            ("Who touched which byte", ["text_block.svg"], texts[0]),
            ("The heap over time", ["heap_over_time.svg"], texts[1]),
            ("Memory after each line", [n for n in pictures if n.startswith("step-")], texts[2])):
        parts.append(f"<h2>{heading}</h2>\n")
        for name in names:
            if name in pictures:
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
        got, failed = views(os.path.abspath(program), cwd)
    blocks, over_time = got.get("valgrind's DHAT"), got.get("valgrind's massif")
    steps, invalid = got.get("gdb", []), got.get("valgrind's memcheck", [])
    missing = lambda tool: f"No picture: {tool} gave nothing to draw ({failed[tool]}).\n"
    pictures, texts = {}, []
    if blocks is not None:
        unknown = [f"{tool} gave nothing to draw: {why}" for tool, why in (
            ("gdb", "the copy's bound and how the block came are not known"),
            ("valgrind's memcheck", "bytes touched outside the blocks are not drawn"))
            if tool in failed]
        try:
            pictures["text_block.svg"] = text_block_picture(blocks, steps, invalid, unknown)
        except SystemExit as error:
            failed["the byte map"] = Failed("the byte map", "-", str(error))
        texts.append("\n".join(access_map.report(blocks)) + "\n")
    else:
        texts.append(missing("valgrind's DHAT"))
    if over_time is not None:
        pictures["heap_over_time.svg"] = heap_over_time_picture(over_time)
        texts.append("\n".join(heap_over_time.report(over_time)) + "\n")
    else:
        texts.append(missing("valgrind's massif"))
    for number, step in enumerate(steps, 1):
        pictures[f"step-{number:02}.svg"] = step_picture(number, step)
    texts.append("\n".join(steps_report(steps)) + "\n" if "gdb" not in failed else missing("gdb"))
    os.makedirs(args.folder, exist_ok=True)
    # No picture of an earlier run is left to stand for one not drawn now.
    for name in os.listdir(args.folder):
        if name in ("text_block.svg", "heap_over_time.svg") or re.fullmatch(r"step-\d+\.svg", name):
            os.remove(os.path.join(args.folder, name))
    for name, picture in pictures.items():
        with open(os.path.join(args.folder, name), "w", encoding="utf-8") as f:
            f.write(picture)
    with open(os.path.join(args.folder, "index.html"), "w", encoding="utf-8") as f:
        f.write(page(os.path.basename(program), pictures, texts, failed))
    print(os.path.join(args.folder, "index.html"))
    for failure in failed.values():
        print(f"pictures.py: a picture is missing: {failure}", file=sys.stderr)
    sys.exit(1 if failed else 0)

