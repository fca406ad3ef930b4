"""Draw heapdemo's views as pictures, from the tools' own output on this
machine, and write them with the matching text views as one page.

    python3 lab/pictures.py [--program PROGRAM] FOLDER

FOLDER gets index.html, a page that holds everything, and each picture as
an SVG file of its own: byte_map.svg (who touched which byte, from
valgrind's DHAT, with the copy's bound from gdb and what memcheck saw
touched outside the blocks), heap_over_time.svg (from valgrind's massif)
and step-NN.svg (memory after each line of main and bla, from gdb).

Where a tool fails, the page names it with its last words and the other
pictures are drawn all the same; the exit status is then 1.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

from heapdemo_lab.pictures.heap_over_time import heap_over_time_picture
from heapdemo_lab.pictures.memory_steps import step_picture, steps_report
from heapdemo_lab.pictures.page import page
from heapdemo_lab.pictures.byte_map import byte_map_picture
from heapdemo_lab.pictures.tools import Failed, views
from heapdemo_lab.readers import dhat, massif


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
            pictures["byte_map.svg"] = byte_map_picture(blocks, steps, invalid, unknown)
        except SystemExit as error:
            failed["the byte map"] = Failed("the byte map", "-", str(error))
        texts.append("\n".join(dhat.report(blocks)) + "\n")
    else:
        texts.append(missing("valgrind's DHAT"))
    if over_time is not None:
        pictures["heap_over_time.svg"] = heap_over_time_picture(over_time)
        texts.append("\n".join(massif.report(over_time)) + "\n")
    else:
        texts.append(missing("valgrind's massif"))
    for number, step in enumerate(steps, 1):
        pictures[f"step-{number:02}.svg"] = step_picture(number, step)
    texts.append("\n".join(steps_report(steps)) + "\n" if "gdb" not in failed else missing("gdb"))
    os.makedirs(args.folder, exist_ok=True)
    # No picture of an earlier run is left to stand for one not drawn now.
    for name in os.listdir(args.folder):
        if name in ("byte_map.svg", "heap_over_time.svg") or re.fullmatch(r"step-\d+\.svg", name):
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
