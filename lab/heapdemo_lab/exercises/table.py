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
import shutil
import signal
import subprocess
import sys
import tempfile

from heapdemo_lab import declared, filter
from heapdemo_lab.compare import compare
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.machine import architecture
from heapdemo_lab.run import run
from heapdemo_lab.transcript import tool_of, transcripts

KEY = catalogue.default()

# The tree that holds the lab, whose files the views' commands name.
SOURCE_DIR = os.path.dirname(declared.LAB)

LINE = b"asdfasdfasdfdasfdasfasdfasd\n"
# What heapdemo's own run shows: the line, nothing on standard error, 0.
CLEAN_RUN = ["standard output: the line", "exit status 0"]
# And into /dev/full, where every write fails: its status says so.
INTO_FULL = "into /dev/full: "
# How many runs a view has to show its line, where the key says that now
# and then it shows a rarer one.
RUNS_FOR_THE_RARER = 3


def summary(returncode, stdout, stderr, program):
    """A run as lines: what reached standard output, what standard error
    said (filtered as the views are), and how the run ended."""
    if stdout == LINE:
        lines = ["standard output: the line"]
    elif not stdout:
        lines = ["standard output: nothing"]
    else:
        lines = [f"standard output: {len(stdout)} other bytes"]
    text = stderr.decode("utf-8", "backslashreplace")
    lines += filter.normalise(text, program, None, filter.ITSELF)
    return lines + [ending(returncode)]


def ending(returncode):
    if returncode < 0:
        return f"killed by {signal.Signals(-returncode).name}"
    return f"exit status {returncode}"


def run_alone(program, env=None):
    result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60, cwd="/",
                            env=dict(os.environ, **(env or {})))
    return summary(result.returncode, result.stdout, result.stderr, program)


def run_into_full(program):
    """How the run ends with its output sent to /dev/full."""
    with open("/dev/full", "wb") as full:
        result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=full,
                                stderr=subprocess.DEVNULL, timeout=60, cwd="/")
    return [INTO_FULL + ending(result.returncode)]


def run_view(view, program):
    """What a lab view shows of the program, and what it shows of heapdemo,
    in a pipe, as the table was drawn."""
    (expected,) = transcripts(os.path.join(declared.TRANSCRIPTS, KEY.LAB_VIEWS[view]))
    tool = tool_of(expected.command)
    if not shutil.which(tool):
        raise SystemExit(f"{tool} is not installed: the {view} column cannot be held")
    # In a folder of its own: a faulty program may leave a core or a
    # tool's file behind.
    with tempfile.TemporaryDirectory(prefix="heapdemo-exercise.") as cwd:
        status, output = run(expected.command, program, SOURCE_DIR, cwd,
                                       terminal=False)
    outcome = compare(expected, status, output, program, SOURCE_DIR)
    return outcome.got + [ending(outcome.status)], outcome.want + [ending(0)]


def look(view, program, sanitized):
    """What the view shows of the program, and what it shows of heapdemo."""
    if view in KEY.SANITIZERS:
        try:
            got = run_alone(sanitized[view], KEY.ENVIRONMENT[view])
        except subprocess.TimeoutExpired:
            got = ["did not end: stopped after 60 s"]
        return got, CLEAN_RUN
    if view == "run":
        try:
            got = run_alone(program) + run_into_full(program)
        except subprocess.TimeoutExpired:
            got = ["did not end: stopped after 60 s"]
        return got, CLEAN_RUN + [INTO_FULL + "exit status 1"]
    try:
        return run_view(view, program)
    except subprocess.TimeoutExpired:
        return ["did not end: stopped after 120 s"], []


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
        if name not in KEY.SANITIZERS or not path:
            parser.error(f"--sanitized {item}: not one of "
                         + ", ".join(f"{known}=PATH" for known in KEY.SANITIZERS))
        sanitized[name] = os.path.abspath(path)
    cells = KEY.cells(args.exercise, architecture())
    rarer = {} if args.exercise == "specimen" else KEY.EXERCISES[args.exercise].now_and_then
    views = args.views.split(",") if args.views else list(KEY.VIEWS)
    failures = 0
    for view in views:
        if view in KEY.SANITIZERS:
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
               and KEY.shows(rarer[view][0], got, clean)):
            got, clean = look(view, program, sanitized)
            runs += 1
        if cell is None:
            held = got == clean
            verdict = "clean" if held else "FAILED: the table says clean, but it shows"
        else:
            held = KEY.shows(cell, got, clean)
            sign = KEY.describe(cell)
            verdict = (f"shows {sign}" if held
                       else f"FAILED: the table says it shows {sign}, but it printed")
        if runs > 1:
            verdict += (f" ({'in run' if held else 'after'} {runs}; the runs before "
                        f"showed the rarer {KEY.describe(rarer[view][0])})")
        print(f"{args.exercise} {view}: {verdict}")
        if not held:
            failures += 1
            sys.stdout.writelines(difflib.unified_diff(
                [text + "\n" for text in clean], [text + "\n" for text in got],
                "heapdemo", args.exercise))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
