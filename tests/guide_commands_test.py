#!/usr/bin/env python3
"""Every command of the documents' shell blocks, typed as a learner types
it: at a terminal, in an empty home of its own, or in the folder given.  It must run (no command
or file missing), end with status 0, and show no line twice; a command
that runs an exercise may end as the exercise's fault makes it.

    guide_commands_test.py [--program HEAPDEMO
        --exercises DIR | --without-exercises] [--cwd HOME] DOCUMENT...

With --program the documents are the tree's, whose commands name
./build/default/heapdemo and ./build/default/exercises/ (or, where the tree
builds no exercise, --without-exercises leaves out the commands that run
one); without, the installed ones, whose commands are typed as they
stand.
"""

import argparse
import os
import re
import shlex
import sys
import tempfile

from heapdemo_lab.views import LAB
from heapdemo_lab.run import run
from heapdemo_lab.terminal import shown_twice

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--program", help="the heapdemo under test, for the tree's documents")
parser.add_argument("--exercises", help="the exercises' programs, for the tree's documents")
parser.add_argument("--without-exercises", action="store_true",
                    help="leave out the commands that run an exercise")
parser.add_argument("--cwd", help="type the commands in this folder, the learner's home")
parser.add_argument("documents", nargs="+")
args = parser.parse_args()

SHELL_BLOCK = re.compile(r"^```sh\n(.*?)^```$", re.S | re.M)
# What a shell or a tool says when what a command names is not there.
MISSING = ("command not found", "No such file or directory", "can't open file",
           "Permission denied", "Traceback (most recent call last)")
# The shell's status for a command it could not run.
NOT_RUN = (126, 127)

ran = failed = 0
for document in args.documents:
    with open(document, encoding="utf-8") as f:
        blocks = SHELL_BLOCK.findall(f.read())
    for command in (line for block in blocks for line in block.splitlines()):
        if not command.strip() or args.without_exercises and "exercise" in command:
            continue
        ran += 1
        typed = command
        if args.exercises:
            typed = re.sub(r"\./build/default/exercises/([\w.-]+)",
                           lambda m: shlex.quote(os.path.join(args.exercises, m.group(1))), typed)
        with tempfile.TemporaryDirectory(prefix="heapdemo-learner.") as empty:
            home = os.path.abspath(args.cwd) if args.cwd else empty
            # The tree's files that a command names are found from the home.
            source_dir = os.path.dirname(LAB) if args.program else home
            # heapdemo on PATH, as installed.
            own = [os.path.dirname(os.path.abspath(args.program))] if args.program else []
            path = os.pathsep.join(own + [os.environ["PATH"]])
            status, shown = run(typed, args.program or "heapdemo", source_dir, home,
                                terminal=True, env={"HOME": home, "PATH": path})
        lines = shown.splitlines()
        problems = [f"it says {words!r}" for words in MISSING if words in shown]
        if "exercise" in command:
            if status in NOT_RUN:
                problems.append(f"exit status {status}: it did not run")
        elif status != 0:
            problems.append(f"exit status {status}")
        twice = shown_twice(lines)
        if twice is not None:
            problems.append(f"it shows this line twice: {twice}")
        if problems:
            failed += 1
            print(f"FAILED: {os.path.basename(document)}: $ {command}\n  " + "; ".join(problems))
            print("".join(f"  | {line}\n" for line in lines), end="")
        else:
            print(f"ok: {os.path.basename(document)}: $ {command}")
if ran == 0:
    sys.exit("no command in the documents' shell blocks")
sys.exit(1 if failed else 0)
