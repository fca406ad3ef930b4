#!/usr/bin/env python3
"""The lab's commands in bad surroundings: TMPDIR missing or no folder,
HOME unset, PATH empty, standard output closed or /dev/full.  Each command
either works as it does without the condition, or says the cause in one
line on standard error and exits 2; it never prints a traceback, and
check never calls heapdemo's own source "not fixed".

    surroundings_test.py --exercise-command PATH --doctor PATH --specimen SRC
"""

import argparse
import concurrent.futures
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
# How many times slower this processor is than a real one (an emulated
# one's, CI_TIME_FACTOR): each command may take as many times as long.
FACTOR = float(os.environ.get("CI_TIME_FACTOR", "1"))


def run_in(condition, variables, output, words):
    """WORDS run in CONDITION: its exit status, standard output (from a
    pipe) and standard error, but for a word that no sandbox is made."""
    env = dict(os.environ)
    for variable, value in variables.items():
        if value is None:
            env.pop(variable, None)
        else:
            env[variable] = value
    folder = tempfile.mkdtemp(dir=work)
    argv = [os.path.join(folder, "new") if word == "DIR" else word for word in words]
    # The command's standard output: a pipe, closed, or /dev/full.
    shell = ["sh", "-c", 'exec "$@" >&-', "sh"] if output == "closed" else []
    with open("/dev/full", "wb") as full:
        stdout = {"pipe": subprocess.PIPE, "closed": None, "full": full}[output]
        result = subprocess.run(shell + argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=600 * FACTOR)
    said = result.stdout.decode() if output == "pipe" else ""
    # Where no sandbox can be made, check says so first, wherever it runs:
    # that is no cause of its end.
    errors = "".join(line for line in result.stderr.decode().splitlines(keepends=True)
                     if not line.startswith("no sandbox here ("))
    return result.returncode, said, errors


failures = []
runs = [(condition, name, variables, output, words)
        for condition, variables, output in CONDITIONS for name, words in COMMANDS]
# Four at once: each check runs its views side by side as well.
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    results = [pool.submit(run_in, condition, variables, output, words)
               for condition, _, variables, output, words in runs]
    for (condition, name, *_), result in zip(runs, results):
        status, said, errors = result.result()
        problems = []
        if "Traceback" in errors or "Exception ignored" in errors:
            problems.append("a traceback")
        if status == 2:
            if len(errors.splitlines()) != 1:
                problems.append(f"exit status 2, with {len(errors.splitlines())} lines of cause")
        elif status != 0:
            problems.append(f"exit status {status}")
        if NOT_FIXED.search(said):
            problems.append("heapdemo's own source is not fixed")
        what = f"{condition}: {name}"
        if problems:
            failures.append(what)
            print(f"FAILED: {what}: {'; '.join(problems)}\n{said}{errors}")
        else:
            print(f"ok: {what}: exit status {status}" + (f": {errors.strip()}" if status else ""))
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
