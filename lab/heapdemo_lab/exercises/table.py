"""Run one program of the exercises through the views and hold each cell of
the detector table: a view that the table says shows the fault must print
its line, one that heapdemo's view lacks, and one that it says does not
must print exactly what it prints for heapdemo itself.

    python3 -m heapdemo_lab.exercises.table --exercise NN|specimen --program PATH
             [--sanitized asan=PATH] [--sanitized msan=PATH] [--views VIEW,...]

"specimen" is heapdemo itself, which every view must show clean.  Each
--sanitized build given holds its column, run in the environment the key
gives for it; a column whose build is not given is left out.
"""

import argparse
import difflib
import os
import signal
import sys

from heapdemo_lab.exercises import catalogue, verdict
from heapdemo_lab.machine import architecture

# How many runs a view has to show its line, where the key says that now
# and then it shows a rarer one.
RUNS_FOR_THE_RARER = 3


def look(view, program, sanitized):
    try:
        return verdict.look(view, program, sanitized)
    except verdict.Missing as missing:
        raise SystemExit(f"{missing.tool} is not installed: the {view} column cannot be "
                         f"held") from None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exercise", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sanitized", action="append", default=[],
                        help="SANITIZER=PATH: the program built with that sanitizer")
    parser.add_argument("--views", help="only these views, comma-separated")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    sanitized = {}
    for item in args.sanitized:
        name, _, path = item.partition("=")
        if name not in catalogue.default().SANITIZERS or not path:
            parser.error(f"--sanitized {item}: not one of "
                         + ", ".join(f"{known}=PATH" for known in catalogue.default().SANITIZERS))
        sanitized[name] = os.path.abspath(path)
    cells = catalogue.default().cells(args.exercise, architecture())
    rarer = {} if args.exercise == "specimen" else catalogue.default().EXERCISES[args.exercise].now_and_then
    views = args.views.split(",") if args.views else list(catalogue.default().VIEWS)
    failures = 0
    for view in views:
        if view in catalogue.default().SANITIZERS:
            if view not in sanitized:
                print(f"{args.exercise} {view}: not this build's column")
                continue
            if not os.access(sanitized[view], os.X_OK):
                print(f"{args.exercise} {view}: FAILED: {sanitized[view]} is not a program")
                failures += 1
                continue
        cell = cells[view]
        got, clean = look(view, program, sanitized)
        # A run that shows the rarer line the key gives for this view is
        # run again: the key's own line must come in the end.
        runs = 1
        while (view in rarer and runs < RUNS_FOR_THE_RARER
               and catalogue.default().shows(rarer[view][0], got, clean)):
            got, clean = look(view, program, sanitized)
            runs += 1
        if cell is None:
            held = got == clean
            verdict = "clean" if held else "FAILED: the table says clean, but it shows"
        else:
            held = catalogue.default().shows(cell, got, clean)
            sign = catalogue.default().describe(cell)
            verdict = (f"shows {sign}" if held
                       else f"FAILED: the table says it shows {sign}, but it printed")
        if runs > 1:
            verdict += (f" ({'in run' if held else 'after'} {runs}; the runs before "
                        f"showed the rarer {catalogue.default().describe(rarer[view][0])})")
        print(f"{args.exercise} {view}: {verdict}")
        if not held:
            failures += 1
            sys.stdout.writelines(difflib.unified_diff(
                [text + "\n" for text in clean], [text + "\n" for text in got],
                "heapdemo", args.exercise))
    return 1 if failures else 0


if __name__ == "__main__":
    # Stopped, it ends as on Ctrl-C: its folders removed on the way out.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    sys.exit(main())
