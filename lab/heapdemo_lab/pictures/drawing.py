"""What every picture is drawn with: the SVG document, texts, and the
measure of a text's width by which the pictures wrap their words and keep
them inside."""

import html

WIDTH = 720
FONT = 'font-family="DejaVu Sans, Verdana, sans-serif"'
MARGIN = 10
# A legend's swatch, as wide as a byte's cell in the byte map.
SWATCH_WIDTH = 13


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


def legend(body, x, y, width, fill, words, size=12, gap=8, stroke="#808080"):
    """A swatch and its words, wrapped to the picture's width; the next y."""
    body.append(f'<rect x="{x}" y="{y - 11}" width="{SWATCH_WIDTH}" height="13" '
                f'fill="{fill}" stroke="{stroke}" stroke-width="0.5"/>\n')
    for line in wrapped(words, size, width - MARGIN - (x + SWATCH_WIDTH + gap)):
        body.append(text(x + SWATCH_WIDTH + gap, y, line, size))
        y += 16
    return y + 4


def paragraph(body, x, y, words, size, width, colour="#000000", weight="normal"):
    """Words wrapped to the picture's width, from y; the y below them."""
    for line in wrapped(words, size, width - MARGIN - x, weight):
        body.append(text(x, y, line, size, colour=colour, weight=weight))
        y += size + 4
    return y
