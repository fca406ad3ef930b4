"""What the tests of heapdemo-exercise share: its command line, heapdemo's
source, the exercises, the key, and a terminal to run it at.

Each test file takes

    FILE --command PATH --specimen SRC --changes DIR [CASE | --list | TESTS...]

(cases.py says the rest), and each test has a folder and a state folder
(XDG_STATE_HOME) of its own.
"""

import argparse
import os
import re
import subprocess
import tempfile
import time
import unittest

from heapdemo_lab import confined
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.exercises.view_commands import exercise_program, lab_command
from heapdemo_lab.machine import architecture
from heapdemo_lab.terminal import read_some, stop

import cases
import timing

parser = argparse.ArgumentParser(description="a test of heapdemo-exercise")
parser.add_argument("--command", help="heapdemo-exercise")
parser.add_argument("--specimen", help="heapdemo's own source")
parser.add_argument("--changes", required=True, help="the folder of the exercises' NN.diff")
args, rest = parser.parse_known_args()
# A path from anywhere: some tests run it in a folder of their own.
if args.command and os.sep in args.command:
    args.command = os.path.abspath(args.command)



def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


SPECIMEN = read(args.specimen) if args.specimen else None
KEY = catalogue.default()
NUMBERS = sorted(name[:-5] for name in os.listdir(args.changes) if name.endswith(".diff"))
# Each column of the key by the name a check gives it.
COLUMN = {label: key for key, label in KEY.VIEWS.items()}
# The views every check runs; MSan, only where clang's runtime is.
EVERY_CHECK = set(KEY.VIEWS) - {"msan"}
DIFFERS = re.compile(r"^differs: .*? \(([^()]+)\): ", re.M)
HOLDS = re.compile(r"^holds: .*? \(([^()]+)\)$", re.M)


def marked(number):
    """The columns of the key marked as showing exercise NUMBER's fault."""
    return {view for view, cell in KEY.cells(number, architecture()).items() if cell is not None}


def command(*words):
    """heapdemo-exercise with WORDS, check's and watch's runs given their
    time for this processor."""
    if timing.FACTOR != 1 and words[0] in ("check", "watch"):
        words = (words[0], "--timeout", timing.option(timing.RUN_WALL), *words[1:])
    return [args.command, *words]


def run(*words, env=None):
    """heapdemo-exercise with WORDS: its exit status, output and errors."""
    result = subprocess.run(command(*words), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timing.scaled(timing.COMMAND_TAKES), env=env)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def check(folder, source=None):
    """The check of FOLDER (holding SOURCE, if given): its status, the key's
    columns it names as differing and those it ran, and its output."""
    if source is not None:
        os.makedirs(folder)
        write(os.path.join(folder, "heapdemo.cpp"), source)
    # Limits are not what these tests hold.
    status, out, err = run("check", "--timeout", timing.option(timing.LOOSE_RUN_WALL), folder)
    named = {COLUMN[label] for label in DIFFERS.findall(out)}
    ran = named | {COLUMN[label] for label in HOLDS.findall(out)}
    return status, named, ran, out + err


def memcheck_finding(number):
    """A finding of exercise NUMBER's fault, as a learner writes it: the
    line of memcheck's that the key gives, copied from memcheck's own run
    of the exercise's program, its process id and addresses as printed."""
    cell = KEY.cells(number, architecture())["memcheck"]
    first = cell if isinstance(cell, str) else cell[0]
    printed = (re.escape(first).replace(re.escape("==PID=="), r"==\d+==")
               .replace(re.escape("<address>"), "0x[0-9A-Fa-f]+"))
    with tempfile.TemporaryDirectory(prefix="heapdemo-memcheck.") as folder:
        shown = subprocess.run(lab_command("memcheck", exercise_program(number)), shell=True,
                               cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=timing.scaled(timing.COMMAND_TAKES))
    lines = [line for line in (shown.stdout + shown.stderr).splitlines()
             if re.fullmatch(printed, line.rstrip())]
    if not lines:
        raise AssertionError(f"memcheck printed no line {first!r} of exercise {number}:\n"
                             f"{shown.stdout}{shown.stderr}")
    return f"memcheck: {lines[0]}"


def find(folder, *findings):
    """FINDINGS written into FOLDER's findings.txt, after what is there."""
    with open(os.path.join(folder, "findings.txt"), "a", encoding="utf-8") as f:
        f.writelines(one + "\n" for one in findings)


def needs_sandbox(test):
    """Skip TEST where no sandbox can be made: without one, check runs
    nothing for more than one folder."""
    probe = confined.probe()
    if not probe.works:
        test.skipTest(f"a check of many folders needs a sandbox, and none can be made here: "
                      f"{probe.cause}")


class Case(unittest.TestCase):
    """A test with a folder of its own, self.work, and a state folder."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="heapdemo-exercise-test.")
        self.addCleanup(scratch.cleanup)
        self.work = scratch.name
        state = os.environ.get("XDG_STATE_HOME")
        os.environ["XDG_STATE_HOME"] = os.path.join(self.work, "state")
        self.addCleanup(self.restore, state)

    @staticmethod
    def restore(state):
        if state is None:
            os.environ.pop("XDG_STATE_HOME", None)
        else:
            os.environ["XDG_STATE_HOME"] = state

    def start_in(self, number, folder, source=None):
        """Exercise NUMBER started in FOLDER, its source then made SOURCE if
        given."""
        status, out, err = run("start", number, folder)
        self.assertEqual(status, 0, f"start {number} {folder}\n{out}{err}")
        if source is not None:
            write(os.path.join(folder, "heapdemo.cpp"), source)
        return folder

    def started(self, number):
        """Exercise NUMBER's source, as start gives it."""
        return read(os.path.join(self.start_in(number, os.path.join(self.work, number)),
                                 "heapdemo.cpp"))


class Terminal:
    """A command at a terminal of its own, its controlling terminal, as a
    learner types it: what it has shown, and keys typed to it."""

    def __init__(self, argv, env=None):
        # A terminal as a learner's names itself.
        env = dict(os.environ if env is None else env)
        env.setdefault("TERM", "xterm-256color")
        self.main, side = os.openpty()
        try:
            self.child = subprocess.Popen(["setsid", "--ctty", *argv], stdin=side, stdout=side,
                                          stderr=side, env=env)
        except BaseException:
            os.close(self.main)
            raise
        finally:
            os.close(side)
        self.shown = b""

    def text(self):
        """What it has shown, without colours."""
        text = self.shown.decode("utf-8", "replace").replace("\r\n", "\n")
        return re.sub(r"\x1b\[[0-9;]*m", "", text)

    def until(self, pattern, seconds):
        """Read until what it has shown matches PATTERN: whether it did."""
        deadline = time.monotonic() + seconds
        while not re.search(pattern, self.text(), re.S | re.M):
            chunk = read_some(self.main, deadline - time.monotonic())
            if not chunk:
                return False
            self.shown += chunk
        return True

    def type(self, keys):
        os.write(self.main, keys)

    def read_for(self, seconds):
        """Read what it shows for SECONDS, or until it has ended."""
        deadline = time.monotonic() + seconds
        while chunk := read_some(self.main, deadline - time.monotonic()):
            self.shown += chunk

    def end(self, seconds):
        """Its exit status, once it has ended, read to its end; None if it
        has not within SECONDS (it is then killed)."""
        self.read_for(seconds)
        try:
            return self.child.wait(timeout=1)
        except subprocess.TimeoutExpired:
            stop(self.child)
            return None
        finally:
            os.close(self.main)


def main(table):
    """Run the test file's cases, TABLE, as cases.main does."""
    if (not args.command or not args.specimen) and rest[:1] != ["--list"]:
        parser.error("--command and --specimen, or --list")
    cases.main(table, rest)
