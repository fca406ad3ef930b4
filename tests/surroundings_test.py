#!/usr/bin/env python3
"""The lab's commands in bad surroundings: TMPDIR missing or no folder,
HOME unset, PATH empty, standard output closed or /dev/full.  Each command
either works as it does without the condition, or says the cause in one
line on standard error and exits 2; it never prints a traceback, and
check never calls heapdemo's own source "not fixed".

    surroundings_test.py --exercise-command PATH --doctor PATH --specimen SRC
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--exercise-command", required=True)
parser.add_argument("--doctor", required=True)
parser.add_argument("--specimen", required=True, help="heapdemo's own source")
args = parser.parse_args()

work = tempfile.mkdtemp(prefix="surroundings-test.")
fixed = os.path.join(work, "fixed")
os.mkdir(fixed)
shutil.copy(args.specimen, os.path.join(fixed, "heapdemo.cpp"))
a_file = os.path.join(work, "a file")
open(a_file, "w").close()

# (the condition, the variables it sets or unsets, what standard output is)
CONDITIONS = [
    ("TMPDIR missing", {"TMPDIR": os.path.join(work, "none")}, "pipe"),
    ("TMPDIR a file", {"TMPDIR": a_file}, "pipe"),
    ("HOME unset", {"HOME": None}, "pipe"),
    ("PATH empty", {"PATH": ""}, "pipe"),
    ("standard output closed", {}, "closed"),
    ("standard output /dev/full", {}, "full"),
]
# (the command's name, its words; a fresh folder stands for DIR)
COMMANDS = [
    ("list", [args.exercise_command, "list"]),
    ("start", [args.exercise_command, "start", "01", "DIR"]),
    ("check", [args.exercise_command, "check", "--timeout", "600", fixed]),
    ("check of two", [args.exercise_command, "check", "--timeout", "600", fixed, fixed]),
    ("check --json", [args.exercise_command, "check", "--json", "--timeout", "600", fixed]),
    ("hint", [args.exercise_command, "hint", "01"]),
    ("the doctor", [args.doctor, "gdb"]),
]

# A verdict of not fixed, of one folder, of each of many, or in JSON.
NOT_FIXED = re.compile(r'(?:^|:\s+)not fixed(?::|$)|"verdict": "not fixed"', re.M)
failures = []
for (condition, variables, output), (name, words) in (
        (c, w) for c in CONDITIONS for w in COMMANDS):
    env = dict(os.environ)
    for variable, value in variables.items():
        if value is None:
            env.pop(variable, None)
        else:
            env[variable] = value
    folder = tempfile.mkdtemp(dir=work)
    argv = [os.path.join(folder, "new") if word == "DIR" else word for word in words]
    # The command's standard output: a pipe, closed, or /dev/full.
    stdout = {"pipe": subprocess.PIPE, "closed": None, "full": open("/dev/full", "wb")}[output]
    shell = ["sh", "-c", 'exec "$@" >&-', "sh"] if output == "closed" else []
    result = subprocess.run(shell + argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE, timeout=600)
    said = result.stdout.decode() if output == "pipe" else ""
    # Where no sandbox can be made, check says so first, wherever it runs:
    # that is no cause of its end.
    errors = "".join(line for line in result.stderr.decode().splitlines(keepends=True)
                     if not line.startswith("no sandbox here ("))
    problems = []
    if "Traceback" in errors or "Exception ignored" in errors:
        problems.append("a traceback")
    if result.returncode == 2:
        if len(errors.splitlines()) != 1:
            problems.append(f"exit status 2, with {len(errors.splitlines())} lines of cause")
    elif result.returncode != 0:
        problems.append(f"exit status {result.returncode}")
    if NOT_FIXED.search(said):
        problems.append("heapdemo's own source is not fixed")
    what = f"{condition}: {name}"
    if problems:
        failures.append(what)
        print(f"FAILED: {what}: {'; '.join(problems)}\n{said}{errors}")
    else:
        print(f"ok: {what}: exit status {result.returncode}"
              + (f": {errors.strip()}" if result.returncode else ""))
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
