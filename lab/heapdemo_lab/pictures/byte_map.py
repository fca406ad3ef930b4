"""The byte map: who touched which byte of the program's
blocks, from DHAT's access counts, with the copy's bound from gdb and
what memcheck saw touched outside the blocks."""

import re

from heapdemo_lab.pictures.drawing import (MARGIN, SWATCH_WIDTH, WIDTH, legend, paragraph,
                                           placed, svg, text)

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

# The text block's cells: two rows of 50 bytes, each as wide as a
# legend's swatch.
CELL_WIDTH, CELL_HEIGHT, CELLS_PER_ROW = SWATCH_WIDTH, 26, 50
CELLS_LEFT, CELLS_TOP = 35, 84
ROW_GAP = 34


def cell_origin(byte):
    """Where a byte's cell starts in the byte map."""
    row, column = divmod(byte, CELLS_PER_ROW)
    return CELLS_LEFT + column * CELL_WIDTH, CELLS_TOP + row * (CELL_HEIGHT + ROW_GAP)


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


def byte_map_picture(blocks, steps=(), invalid=(), unknown=()):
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
    copied_into = blocks[copy[0]] if copy else next((b for b in mapped if b[0] == 100), None)
    if copied_into is None or copied_into[4] is None:
        raise SystemExit("pictures.py: DHAT mapped no block that the copy wrote into")
    other = [b for b in blocks if b is not copied_into]
    size, where, read, written, counts, _ = copied_into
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
    accesses = invalid_for(invalid, copied_into)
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
