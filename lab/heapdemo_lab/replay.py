"""Run the commands of a transcript, or of a Markdown file's blocks, and
compare what they print with it.

The commands run at a terminal in the source tree, or with --cwd anywhere
else: then the files of the tree that a command names are given by their
full path.  A command must exit with status 0, every command of a pipeline
too, and what the terminal shows must match through the filter, keep
every promise and show no line twice.  Where a tool's own known fault
happens on this machine, the line and status the tool then ends with are
taken for what they are, and said.  A view declared not to hold on this
architecture must still differ here: once it holds, its skip must go.
"""

import argparse
import os
import subprocess
import sys

from heapdemo_lab import views as lab
from heapdemo_lab.compare import compare
from heapdemo_lab.machine import architecture
from heapdemo_lab.run import run
from heapdemo_lab.transcript import transcripts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the heapdemo under test")
    parser.add_argument("--source-dir", required=True, help="the source tree")
    parser.add_argument("--cwd", help="run the commands in this directory, not in the source tree")
    parser.add_argument("file", help="a transcript, or a Markdown file of them")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    source_dir = os.path.abspath(args.source_dir)
    cwd = os.path.abspath(args.cwd) if args.cwd else source_dir
    declared = lab.default()

    ran = failed = 0
    for view in transcripts(args.file):
        entry = declared.by_transcript(view.shows or os.path.basename(args.file))
        # A guide's block keeps the promises of the view it shows.
        promises = None
        if view.shows:
            (shown,) = transcripts(declared.by_transcript(view.shows).path)
            promises = shown.promises(program, source_dir)
        not_here = entry.not_on.get(architecture()) if entry else None
        ran += 1
        try:
            status, output = run(view.command, program, source_dir, cwd)
        except subprocess.TimeoutExpired as error:
            status, output = None, f"{error}\n"
        outcome = compare(view, status, output, program, source_dir, promises=promises)
        if not_here and outcome.holds:
            failed += 1
            print(f"FAILED: $ {view.command}\nit holds on {architecture()}, where lab/views.toml "
                  f"says it cannot: remove its skip there")
        elif not_here:
            print(f"ok: $ {view.command}\n  differs on {architecture()}, as lab/views.toml says: "
                  f"{not_here}")
        elif not outcome.holds:
            failed += 1
            print(f"FAILED: $ {view.command}\n{outcome.why()}", end="")
        elif outcome.fault:
            fault = outcome.fault
            print(f"ok: $ {view.command}\n  and then {fault.tool} says {fault.line!r} and exits "
                  f"{fault.status}: {fault.reason}")
        else:
            print(f"ok: $ {view.command}")
    if ran == 0:
        raise SystemExit(f"{args.file}: no transcript to run")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
