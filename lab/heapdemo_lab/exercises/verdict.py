"""What each of the catalogue's views shows of a program, beside what it
shows of heapdemo: the one way that the key's table and heapdemo-exercise
check run an exercise, or a learner's fix of one, and say how it ended.

Each view gives lines: a lab view's output through the filter, then how
the run ended; the plain run and a sanitizer's build, what reached
standard output, what standard error said, and how the run ended.
"""

import codecs
import copy
import functools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from heapdemo_lab import filter, scratch, views
from heapdemo_lab.compare import compare
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.run import confined_result, run, run_confined
from heapdemo_lab.terminal import TIMEOUT, as_shown
from heapdemo_lab.transcript import tool_of, transcripts

# heapdemo's line, as the flush's view promises it is written to fd 1.
LINE_VIEW = "flush"
WRITTEN = re.compile(r'write\S*\(1, "((?:[^"\\]|\\.)*)", (\d+)\) = \2$')
# What heapdemo's own run shows: the line, nothing on standard error, 0.
CLEAN_RUN = ["standard output: the line", "exit status 0"]
# And where every write fails, into /dev/full and into a terminal whose
# other side is closed: its status says so.
INTO_FULL = "into /dev/full: "
INTO_CLOSED = "into a terminal closed at its other side: "
FAILED_WRITES = [INTO_FULL + "exit status 1", INTO_CLOSED + "exit status 1"]
# And the rest of what the plain run holds, each in a run of its own: it
# leaves nothing behind; into a file, it writes the line; with its
# standard output closed, it exits 1; with malloc failing, as the lab's
# view of that shows it.
LEFT_BEHIND = "left behind: "
INTO_FILE = "into a file: "
CLOSED_OUTPUT = "with standard output closed: "
MALLOC_FAILS = "with malloc failing: "
MALLOC_FAILS_VIEW = "malloc_fails"

# At a terminal, a key is typed before the program starts: it ends
# without reading it.
TYPED = b"y\n"
UNREAD = "what was typed at the terminal: not read"
# Where a run leaves what it left behind, in words.
PLACES = {"home": "in its home folder", "tmp": "in its temporary folder", "shm": "in /dev/shm",
          None: "in its folders"}
# Names of what was left behind that a line gives at most.
NAMED = 5
# The tree that holds the lab, whose files the views' commands name.
SOURCE_DIR = os.path.dirname(views.LAB)
# Seconds the program may take alone.
ALONE = 60
# The program's source lines, as a view names them: a learner's fix may
# add or remove lines, so a check compares them without their numbers.
SOURCE_LINE = re.compile(r"\b(heapdemo\.cpp):\d+")


def malloc_fails_transcript():
    return views.default().VIEWS[MALLOC_FAILS_VIEW].transcript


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


@functools.cache
def heapdemo_line():
    """The line that heapdemo writes, as a view promises it."""
    expected = transcript(views.default().VIEWS[LINE_VIEW].transcript)
    for at in expected.promise_at:
        found = WRITTEN.match(expected.expected.splitlines()[at])
        if found:
            line = codecs.escape_decode(found.group(1).encode())[0]
            if len(line) == int(found.group(2)):
                return line
    raise SystemExit(f"views: {LINE_VIEW} promises no write of heapdemo's line")


def written(output):
    """What a run wrote, in words: the line, nothing, or how many other
    bytes."""
    if output == heapdemo_line():
        return "the line"
    return "nothing" if not output else f"{len(output)} other bytes"


def summary(returncode, stdout, stderr, program, numbered=True):
    """A run as lines: what reached standard output, what standard error
    said (filtered as the views are), and how the run ended."""
    lines = [f"standard output: {written(stdout)}"]
    text = stderr.decode("utf-8", "backslashreplace")
    if not numbered:
        text = without_line_numbers(text)
    lines += filter.normalise(text, program, None, filter.ITSELF)
    return lines + [ending(returncode)]


def left_behind(left):
    """What a run left in its places, (place, name) each, as a line."""
    if not left:
        return LEFT_BEHIND + "nothing"
    named = [f"{name} ({PLACES.get(place, PLACES[None])})" for place, name in left[:NAMED]]
    more = f", and {len(left) - NAMED} more" if len(left) > NAMED else ""
    return LEFT_BEHIND + ", ".join(named) + more


def run_alone(program, env=None, numbered=True, confine=None, left=False):
    """The program run alone: its summary, and, with LEFT, the line of what
    it left behind in its home and temporary folders (none without)."""
    if confine:
        # Standard error apart, through a pipe of the check's own.
        result = confined_result([program], confine, env=env, apart=True, left_behind=left)
        return (summary(result.status, result.output, result.errors, program, numbered),
                [left_behind(result.left)] if left else [])
    with scratch.folder("heapdemo-run.") as own:
        places = {"home": os.path.join(own, "home"), "tmp": os.path.join(own, "tmp")}
        for folder in places.values():
            os.mkdir(folder)
        result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=ALONE, cwd=places["home"],
                                env=dict(os.environ, **(env or {}), HOME=places["home"],
                                         TMPDIR=places["tmp"]))
        found = [(place, name) for place, folder in places.items()
                 for name in sorted(os.listdir(folder))]
    return (summary(result.returncode, result.stdout, result.stderr, program, numbered),
            [left_behind(found)] if left else [])


def run_into_file(program, confine=None):
    """What the run writes with its standard output a regular file: the
    file is the check's own, unnamed, so that the program cannot change
    which file is read."""
    with tempfile.TemporaryFile() as file:
        if confine:
            status = confined_result([program], confine, into=file.fileno()).status
        else:
            status = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=file,
                                    stderr=subprocess.DEVNULL, timeout=ALONE, cwd="/").returncode
        output = os.pread(file.fileno(), len(heapdemo_line()) + 1, 0)
        size = os.fstat(file.fileno()).st_size
    words = written(output) if size <= len(heapdemo_line()) else f"{size} other bytes"
    return [INTO_FILE + words + ("" if status == 0 else f", {ending(status)}")]


def run_closed_output(program, confine=None):
    """How the run ends with its standard output closed."""
    argv = ["sh", "-c", 'exec "$0" >&- 2>/dev/null', program]
    if confine:
        status = confined_result(argv, confine).status
    else:
        status = subprocess.run(argv, stdin=subprocess.DEVNULL, timeout=ALONE,
                                cwd="/").returncode
    return [CLOSED_OUTPUT + ending(status)]


def run_malloc_failing(program, numbered=True, confine=None):
    """What the lab's view of malloc failing shows of the program, and of
    heapdemo."""
    got, want = run_view_of(malloc_fails_transcript(), program, numbered, confine)
    return [MALLOC_FAILS + line for line in got], [MALLOC_FAILS + line for line in want]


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
# (A line of Python, which the learner's command to see it types too.)
INTO_CLOSED_TERMINAL = ("import os, sys; m, s = os.openpty(); os.close(m); os.dup2(s, 1); "
                        "os.close(s); os.execv(sys.argv[1], sys.argv[1:])")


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
    return transcript(catalogue.default().LAB_VIEWS[view])


def transcript(name):
    (expected,) = transcripts(os.path.join(views.TRANSCRIPTS, name))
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
    return run_view_of(catalogue.default().LAB_VIEWS[view], program, numbered, confine)


def run_view_of(name, program, numbered=True, confine=None):
    """What the view of the transcript NAME shows, as run_view says."""
    expected = transcript(name)
    tool = tool_of(expected.command)
    if shutil.which(tool) is None:
        raise Missing(tool, tool)
    # In a folder of its own: a faulty program may leave a core or a
    # tool's file behind.
    with scratch.folder("heapdemo-view.") as cwd:
        status, output = run(expected.command, program, SOURCE_DIR, cwd, terminal=False,
                             confine=confine)
    if not numbered:
        expected = copy.copy(expected)
        expected.expected = without_line_numbers(expected.expected)
        output = without_line_numbers(output)
    outcome = compare(expected, status, output, program, SOURCE_DIR)
    return outcome.got + [ending(outcome.status)], outcome.want + [ending(0)]


def at_terminal(program, confine=None):
    """What the plain run shows at a terminal, and what heapdemo's shows.
    Confined, a key is typed there first: heapdemo ends without reading
    it."""
    want = [heapdemo_line().decode().rstrip("\n"), ending(0)]
    if not confine:
        status, output = run(filter.PROGRAM, program, SOURCE_DIR, "/", confine=confine)
        return output.splitlines() + [ending(status)], want
    result = confined_result([program], confine, terminal=True, typed=TYPED,
                             env={"TERM": "xterm-256color"})
    read = len(TYPED) - (result.unread or 0)
    typed = UNREAD if read == 0 else f"what was typed at the terminal: {read} bytes read"
    output = as_shown(result.output.decode("utf-8", "backslashreplace"))
    return output.splitlines() + [ending(result.status), typed], want + [UNREAD]


def look(view, program, sanitized, numbered=True, confine=None):
    """What VIEW shows of PROGRAM (or of its build in SANITIZED, for a
    sanitizer's view), and what it shows of heapdemo, as lines.  Given a
    Confinement, the runs are confined, and OverLimit is raised where one
    passes a limit."""
    alone = view in catalogue.default().SANITIZERS or view == catalogue.default().RUN
    try:
        if view in catalogue.default().SANITIZERS:
            return (run_alone(sanitized[view], catalogue.default().ENVIRONMENT[view], numbered, confine)[0],
                    CLEAN_RUN)
        if view == catalogue.default().RUN:
            failing, failing_want = run_malloc_failing(program, numbered, confine)
            alone, left = run_alone(program, numbered=numbered, confine=confine, left=True)
            return (alone + run_into_full(program, confine) + run_into_closed_terminal(program, confine)
                    + left + run_into_file(program, confine) + run_closed_output(program, confine)
                    + failing,
                    CLEAN_RUN + FAILED_WRITES + [LEFT_BEHIND + "nothing", INTO_FILE + "the line",
                                                 CLOSED_OUTPUT + "exit status 1"] + failing_want)
        return run_view(view, program, numbered, confine)
    except subprocess.TimeoutExpired:
        return [f"it ran longer than {ALONE if alone else TIMEOUT} s: stopped"], CLEAN_RUN
