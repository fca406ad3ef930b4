"""The memory steps: the stack and the heap after each line of main and
bla, as gdb saw them, one picture a line, and the same as text."""

import json

from heapdemo_lab.pictures.drawing import WIDTH, svg, text, text_width, wrapped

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
