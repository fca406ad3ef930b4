"""What each of the catalogue's views shows of a program, beside what it
shows of heapdemo: the one way that the key's table and heapdemo-exercise
check run an exercise, or a learner's fix of one, and say how it ended.

Each view gives lines: a lab view's output through the filter, then how
the run ended; the plain run and a sanitizer's build, what reached
standard output, what standard error said, and how the run ended.
"""

import copy
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from heapdemo_lab import declared, filter
from heapdemo_lab.compare import compare
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.run import run, run_confined
from heapdemo_lab.terminal import TIMEOUT
from heapdemo_lab.transcript import tool_of, transcripts

KEY = catalogue.default()
LINE = b"asdfasdfasdfdasfdasfasdfasd\n"
# What heapdemo's own run shows: the line, nothing on standard error, 0.
CLEAN_RUN = ["standard output: the line", "exit status 0"]
# And where every write fails, into /dev/full and into a terminal whose
# other side is closed: its status says so.
INTO_FULL = "into /dev/full: "
INTO_CLOSED = "into a terminal closed at its other side: "
FAILED_WRITES = [INTO_FULL + "exit status 1", INTO_CLOSED + "exit status 1"]
# The tree that holds the lab, whose files the views' commands name.
SOURCE_DIR = os.path.dirname(declared.LAB)
# Seconds the program may take alone.
ALONE = 60
# The program's source lines, as a view names them: a learner's fix may
# add or remove lines, so a check compares them without their numbers.
SOURCE_LINE = re.compile(r"\b(heapdemo\.cpp):\d+")


def without_line_numbers(text):
    return SOURCE_LINE.sub(r"\1:0", text)


class Missing(Exception):
    """A tool that a view needs is not installed: its name and package."""

    def __init__(self, tool, package):
        super().__init__(f"{tool} is not installed: apt install {package}")
        self.tool, self.package = tool, package


def ending(status):
    """How a run ended, from its status as Python gives it (a negative
    number for a signal) or as a shell does (128 and the signal's)."""
    number = -status if status < 0 else status - 128 if status > 128 else None
    if number is not None:
        try:
            return f"killed by {signal.Signals(number).name}"
        except ValueError:
            pass
    return f"exit status {status}"


def summary(returncode, stdout, stderr, program, numbered=True):
    """A run as lines: what reached standard output, what standard error
    said (filtered as the views are), and how the run ended."""
    if stdout == LINE:
        lines = ["standard output: the line"]
    elif not stdout:
        lines = ["standard output: nothing"]
    else:
        lines = [f"standard output: {len(stdout)} other bytes"]
    text = stderr.decode("utf-8", "backslashreplace")
    if not numbered:
        text = without_line_numbers(text)
    lines += filter.normalise(text, program, None, filter.ITSELF)
    return lines + [ending(returncode)]


def run_alone(program, env=None, numbered=True, confine=None):
    if confine:
        # Its standard error apart, in a folder of this run's own.
        with tempfile.TemporaryDirectory(prefix="heapdemo-stderr.") as folder:
            said = os.path.join(folder, "stderr")
            status, stdout = run_confined(["sh", "-c", 'exec "$0" 2>"$1"', program, said],
                                          confine, env=dict(os.environ, **(env or {})),
                                          writable=(folder,))
            with open(said, "rb") as f:
                stderr = f.read()
        return summary(status, stdout, stderr, program, numbered)
    result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=ALONE, cwd="/",
                            env=dict(os.environ, **(env or {})))
    return summary(result.returncode, result.stdout, result.stderr, program, numbered)


def run_into_full(program, confine=None):
    """How the run ends with its output sent to /dev/full."""
    if confine:
        status, _ = run_confined(["sh", "-c", 'exec "$0" >/dev/full 2>/dev/null', program],
                                 confine)
        return [INTO_FULL + ending(status)]
    with open("/dev/full", "wb") as full:
        result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=full,
                                stderr=subprocess.DEVNULL, timeout=ALONE, cwd="/")
    return [INTO_FULL + ending(result.returncode)]


# Runs a program with its output sent to a terminal whose other side is
# closed.
INTO_CLOSED_TERMINAL = """\
import os, sys
main, side = os.openpty()
os.close(main)
os.dup2(side, 1)
os.close(side)
os.execv(sys.argv[1], sys.argv[1:])
"""


def run_into_closed_terminal(program, confine=None):
    """How the run ends with its output sent to a terminal whose other side
    is closed: there the line leaves inside printf, and fails."""
    argv = [sys.executable, "-c", INTO_CLOSED_TERMINAL, program]
    if confine:
        status, _ = run_confined(argv, confine)
        return [INTO_CLOSED + ending(status)]
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=ALONE, cwd="/")
    return [INTO_CLOSED + ending(result.returncode)]


def lab_view(view):
    (expected,) = transcripts(os.path.join(declared.TRANSCRIPTS, KEY.LAB_VIEWS[view]))
    return expected


def tools_missing(views, tools):
    """The tools that the lab's VIEWS need and this machine lacks, each
    with its package as TOOLS, the declared tools, give it."""
    missing = {}
    for view in views:
        tool = tool_of(lab_view(view).command)
        if shutil.which(tool) is None:
            missing[tool] = tools[tool].package if tool in tools else tool
    return missing


def run_view(view, program, numbered=True, confine=None):
    """What a lab view shows of the program, and what it shows of heapdemo,
    in a pipe, as the table was drawn; without NUMBERED, with the source's
    line numbers left out."""
    expected = lab_view(view)
    tool = tool_of(expected.command)
    if shutil.which(tool) is None:
        raise Missing(tool, tool)
    # In a folder of its own: a faulty program may leave a core or a
    # tool's file behind.
    with tempfile.TemporaryDirectory(prefix="heapdemo-view.") as cwd:
        status, output = run(expected.command, program, SOURCE_DIR, cwd, terminal=False,
                             confine=confine)
    if not numbered:
        expected = copy.copy(expected)
        expected.expected = without_line_numbers(expected.expected)
        output = without_line_numbers(output)
    outcome = compare(expected, status, output, program, SOURCE_DIR)
    return outcome.got + [ending(outcome.status)], outcome.want + [ending(0)]


def at_terminal(program, confine=None):
    """What the plain run shows at a terminal, and what heapdemo's shows."""
    status, output = run(filter.PROGRAM, program, SOURCE_DIR, "/", confine=confine)
    return output.splitlines() + [ending(status)], [LINE.decode().rstrip("\n"), ending(0)]


def look(view, program, sanitized, numbered=True, confine=None):
    """What VIEW shows of PROGRAM (or of its build in SANITIZED, for a
    sanitizer's view), and what it shows of heapdemo, as lines.  Given a
    Confinement, the runs are confined, and OverLimit is raised where one
    passes a limit."""
    alone = view in KEY.SANITIZERS or view == catalogue.RUN
    try:
        if view in KEY.SANITIZERS:
            return (run_alone(sanitized[view], KEY.ENVIRONMENT[view], numbered, confine),
                    CLEAN_RUN)
        if view == catalogue.RUN:
            return (run_alone(program, numbered=numbered, confine=confine)
                    + run_into_full(program, confine) + run_into_closed_terminal(program, confine),
                    CLEAN_RUN + FAILED_WRITES)
        return run_view(view, program, numbered, confine)
    except subprocess.TimeoutExpired:
        return [f"it ran longer than {ALONE if alone else TIMEOUT} s: stopped"], CLEAN_RUN
