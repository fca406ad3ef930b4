"""The page that holds every picture, beside the matching text views,
and names the tools that gave nothing to draw."""

import html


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
            ("Who touched which byte", ["byte_map.svg"], texts[0]),
            ("The heap over time", ["heap_over_time.svg"], texts[1]),
            ("Memory after each line", [n for n in pictures if n.startswith("step-")], texts[2])):
        parts.append(f"<h2>{heading}</h2>\n")
        for name in names:
            if name in pictures:
                parts.append(f'<figure id="{name[:-4]}">{pictures[name]}</figure>\n')
        parts.append(f"<pre>{html.escape(view)}</pre>\n")
    parts.append("</body></html>\n")
    return "".join(parts)
