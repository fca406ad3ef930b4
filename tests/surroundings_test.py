#!/usr/bin/env python3
"""The lab's commands in bad surroundings: TMPDIR missing or no folder,
HOME unset, PATH empty, standard output closed or /dev/full.  Each command
either works as it does without the condition, or says the cause in one
line on standard error and exits 2; it never prints a traceback, and
check never calls heapdemo's own source "not fixed".

    surroundings_test.py --exercise-command PATH --doctor PATH --specimen SRC [TESTS...]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import timing

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--exercise-command", required=True)
parser.add_argument("--doctor", required=True)
parser.add_argument("--specimen", required=True, help="heapdemo's own source")
args, rest = parser.parse_known_args()

# (the condition, the variables it sets or unsets, what standard output
# is); WORK stands for the test's folder, A_FILE for a file in it.
CONDITIONS = {
    "TMPDIR missing": ({"TMPDIR": "WORK/none"}, "pipe"),
    "TMPDIR a file": ({"TMPDIR": "A_FILE"}, "pipe"),
    "HOME unset": ({"HOME": None}, "pipe"),
    "PATH empty": ({"PATH": ""}, "pipe"),
    "standard output closed": ({}, "closed"),
    "standard output /dev/full": ({}, "full"),
}
LOOSE = ["--timeout", timing.option(timing.LOOSE_RUN_WALL)]
# (the command's name, its words; a fresh folder stands for DIR, a folder
# holding heapdemo's own source for FIXED)
COMMANDS = {
    "list": [args.exercise_command, "list"],
    "start": [args.exercise_command, "start", "01", "DIR"],
    "check": [args.exercise_command, "check", *LOOSE, "FIXED"],
    "check of two": [args.exercise_command, "check", *LOOSE, "FIXED", "FIXED"],
    "check --json": [args.exercise_command, "check", "--json", *LOOSE, "FIXED"],
    "hint": [args.exercise_command, "hint", "01"],
    "the doctor": [args.doctor, "gdb"],
}
# A verdict of not fixed, of one folder, of each of many, or in JSON.
NOT_FIXED = re.compile(r'(?:^|:\s+)not fixed(?::|$)|"verdict": "not fixed"', re.M)


def run_in(work, variables, output, words):
    """WORDS run with VARIABLES and OUTPUT as standard output: its exit
    status, standard output (from a pipe) and standard error, but for a
    word that no sandbox is made."""
    env = dict(os.environ)
    for variable, value in variables.items():
        if value is None:
            env.pop(variable, None)
        else:
            env[variable] = value.replace("WORK", work).replace("A_FILE", os.path.join(work, "a file"))
    folder = tempfile.mkdtemp(dir=work)
    stand_for = {"DIR": os.path.join(folder, "new"), "FIXED": os.path.join(work, "fixed")}
    argv = [stand_for.get(word, word) for word in words]
    # The command's standard output: a pipe, closed, or /dev/full.
    shell = ["sh", "-c", 'exec "$@" >&-', "sh"] if output == "closed" else []
    with open("/dev/full", "wb") as full:
        stdout = {"pipe": subprocess.PIPE, "closed": None, "full": full}[output]
        result = subprocess.run(shell + argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE,
                                timeout=timing.scaled(timing.COMMAND_TAKES))
    said = result.stdout.decode() if output == "pipe" else ""
    # Where no sandbox can be made, check says so first, wherever it runs:
    # that is no cause of its end.
    errors = "".join(line for line in result.stderr.decode().splitlines(keepends=True)
                     if not line.startswith("no sandbox here ("))
    return result.returncode, said, errors


class Surroundings(unittest.TestCase):
    """Each command in each condition, run once for all the tests."""

    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="surroundings-test.")
        cls.addClassCleanup(shutil.rmtree, work, ignore_errors=True)
        os.mkdir(os.path.join(work, "fixed"))
        shutil.copy(args.specimen, os.path.join(work, "fixed", "heapdemo.cpp"))
        open(os.path.join(work, "a file"), "w").close()
        # Four at once: each check runs its views side by side as well.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            runs = {(condition, name): pool.submit(run_in, work, *CONDITIONS[condition], words)
                    for condition in CONDITIONS for name, words in COMMANDS.items()}
            cls.ran = {what: run.result() for what, run in runs.items()}

    def each(self):
        for (condition, name), (status, said, errors) in self.ran.items():
            with self.subTest(condition, command=name):
                yield status, said, errors

    def test_no_traceback(self):
        for _, said, errors in self.each():
            self.assertNotIn("Traceback", errors)
            self.assertNotIn("Exception ignored", errors)

    def test_it_works_or_says_the_cause_in_one_line(self):
        for status, said, errors in self.each():
            self.assertIn(status, (0, 2), said + errors)
            if status == 2:
                self.assertEqual(len(errors.splitlines()), 1, errors)

    def test_heapdemo_is_never_not_fixed(self):
        for _, said, errors in self.each():
            self.assertNotRegex(said, NOT_FIXED)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
