"""The heap over time picture: the bytes in use after each step of
massif's, each block's share of them, and the peak."""

from heapdemo_lab.pictures.drawing import MARGIN, WIDTH, legend, paragraph, svg, text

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
