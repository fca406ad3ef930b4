#!/usr/bin/env python3
"""heapdemo-exercise solution and diff: an exercise's solution is its
fault and the change that makes its source heapdemo's again, shown only
once it is done, and not after reset; diff shows the learner's change
against the exercise's source, as patch takes it.

    exercise_solution_test.py --command PATH --specimen SRC --changes DIR [solution]
"""

import os
import re
import shutil
import subprocess
import tomllib

from exercise_command import (NUMBERS, SPECIMEN, Case, args, check, find, main, memcheck_finding,
                              read, run, write)

with open(os.path.join(args.changes, "catalogue.toml"), "rb") as f:
    FAULTS = {number: exercise["fault"]
              for number, exercise in tomllib.load(f)["exercises"].items()}


def patched(original, diff, work):
    """ORIGINAL (text) with DIFF applied by patch."""
    target = os.path.join(work, "patched.cpp")
    write(target, original)
    result = subprocess.run(["patch", "--quiet", "--force", target], input=diff.encode(),
                            capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"patch failed: {result.stdout.decode()}{result.stderr.decode()}"
                             f"\n{diff}")
    return read(target)


def diff_of(out):
    """The unified diff in OUT: from its --- line on."""
    at = out.find("--- ")
    return out[at:] if at >= 0 else ""


class Solution(Case):

    def setUp(self):
        super().setUp()
        self.number = NUMBERS[2]
        self.folder = self.start_in(self.number, os.path.join(self.work, "mine"))
        self.source = os.path.join(self.folder, "heapdemo.cpp")
        self.original = read(self.source)

    def test_refused_until_done_then_shown_then_refused_after_reset(self):
        refused = rf"^heapdemo-exercise: exercise {self.number} is not done yet: .*\bhint\b"
        status, out, err = run("solution", self.number)
        self.assertEqual((status, out), (2, ""), err)
        self.assertRegex(err, refused)
        # Fixed, by heapdemo's own source, and nothing found: not done.
        write(self.source, SPECIMEN)
        status, _, _, said = check(self.folder)
        self.assertEqual(status, 0, said)
        status, out, err = run("solution", self.number)
        self.assertEqual((status, out), (2, ""), err)
        self.assertRegex(err, refused)
        self.assertIn("it is fixed, not found;", err)
        find(self.folder, memcheck_finding(self.number))
        status, _, _, said = check(self.folder)
        self.assertIn(f"\nExercise {self.number} is done: ", said)
        status, out, err = run("solution", self.number)
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.startswith(f"Exercise {self.number}'s fault: "
                                       f"{FAULTS[self.number]}\n"), out)
        # The change shown makes the exercise's source heapdemo's.
        self.assertEqual(patched(self.original, diff_of(out), self.work), SPECIMEN)
        status, out, err = run("reset", self.folder)
        self.assertEqual(status, 0, out + err)
        status, out, err = run("solution", self.number)
        self.assertEqual((status, out), (2, ""), err)
        self.assertRegex(err, refused)

    def test_no_such_exercise(self):
        status, out, err = run("solution", "99")
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn("no exercise 99", err)

    def test_diff_gives_the_learners_change(self):
        status, out, err = run("diff", self.folder)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out, f"{self.source} is exercise {self.number}'s source as start "
                              f"gave it: no change yet\n")
        mine = self.original.replace("int main()", "// the learner's note\nint main()", 1)
        write(self.source, mine)
        status, out, err = run("diff", self.folder)
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, r"(?m)^\+// the learner's note$")
        self.assertEqual(patched(self.original, out, self.work), mine)

    def test_diff_reads_no_link(self):
        secret = os.path.join(self.work, "secret.cpp")
        write(secret, "a secret\n")
        os.unlink(self.source)
        os.symlink(secret, self.source)
        status, out, err = run("diff", self.folder)
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn("is a link", err)
        self.assertNotIn("secret\n", err)

    def test_diff_of_a_folder_start_did_not_make(self):
        folder = os.path.join(self.work, "other")
        os.mkdir(folder)
        shutil.copy(self.source, folder)
        status, out, err = run("diff", folder)
        self.assertEqual((status, out), (2, ""), err)
        self.assertTrue(re.search(r"start NN", err), err)


if __name__ == "__main__":
    main({"solution": ("Solution", None)})
