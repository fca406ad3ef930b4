#!/usr/bin/env python3
"""heapdemo-exercise list and start: every exercise listed, in order; start
copies one into a folder, records it there and never writes over a file;
and an exercise fixed and found is done for the user who checked it, whom
list tells.

    exercise_start_test.py --command PATH --specimen SRC --changes DIR CASE

CASE (--list gives them all): start, done.
"""

import os
import subprocess
import re

from exercise_command import (NUMBERS, SPECIMEN, Case, check, find, main, memcheck_finding,
                              read, run, write)

# A row of list: the number, "fixed", "found" and "done", each or as many
# spaces, then the sheet's line.
ROW = re.compile(r"^(\d\d)  (fixed|     )  (found|     )  (done|    )  \S", re.M)


class Start(Case):

    def test_list_gives_every_exercise_in_order(self):
        status, out, err = run("list")
        self.assertEqual(status, 0, out + err)
        self.assertEqual([number for number, *_ in ROW.findall(out)], NUMBERS, out)

    def test_start_writes_over_nothing(self):
        folder = os.path.join(self.work, "mine")
        mine = os.path.join(self.start_in(NUMBERS[0], folder), "heapdemo.cpp")
        write(mine, read(mine) + "// the learner's work\n")
        before = read(mine)
        # Another exercise into the used folder, and an exercise there is not.
        for words in (["start", NUMBERS[-1], folder], ["start", "99", os.path.join(self.work, "x")]):
            with self.subTest(words=words[:2]):
                status, out, err = run(*words)
                self.assertEqual(status, 2, out + err)
                self.assertTrue(err, "no word of why")
                self.assertEqual(read(mine), before)
        self.assertFalse(os.path.exists(os.path.join(self.work, "x")),
                         "start of no exercise made its folder")

    def test_a_makefile_and_findings_beside_the_source_and_none_over_the_learners(self):
        fresh = self.start_in(NUMBERS[0], os.path.join(self.work, "fresh"))
        made = subprocess.run(["make", "heapdemo"], cwd=fresh, capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        self.assertTrue(os.access(os.path.join(fresh, "heapdemo"), os.X_OK))
        # The findings file says what to write, in comments alone.
        findings = read(os.path.join(fresh, "findings.txt")).splitlines()
        self.assertTrue(findings and all(line.startswith("# ") for line in findings), findings)
        # A folder with a Makefile and findings of the learner's own: kept.
        own = os.path.join(self.work, "own")
        os.mkdir(own)
        mine = {"Makefile": "all:\n\techo mine\n", "findings.txt": "gdb: mine\n"}
        for name, text in mine.items():
            write(os.path.join(own, name), text)
        status, out, err = run("start", NUMBERS[0], own)
        self.assertEqual(status, 0, out + err)
        for name, text in mine.items():
            self.assertIn(f"{own}/{name} is already there: it is left as it is", out)
            self.assertEqual(read(os.path.join(own, name)), text)

    def test_a_folder_that_cannot_be_made_is_named(self):
        # With why, as the shell's tools say it, even as root.
        mine = os.path.join(self.start_in(NUMBERS[0], os.path.join(self.work, "mine")),
                            "heapdemo.cpp")
        under_file = os.path.join(mine, "sub")
        status, out, err = run("start", NUMBERS[0], under_file)
        self.assertEqual(status, 2, out + err)
        self.assertEqual(err, f"heapdemo-exercise: {under_file}: Not a directory\n")


    def test_words_that_name_no_one_folder_get_a_sentence(self):
        # (the command's words, the sentence it says, as the manual gives it)
        for words, said in (
                (["start", NUMBERS[0], ""], "an empty name names no folder"),
                (["check", ""], "an empty name names no folder"),
                (["reset", ""], "an empty name names no folder"),
                (["watch", "ex03", "ex02"], "watch takes one folder, and 2 were given")):
            with self.subTest(words=words):
                status, out, err = run(*words)
                self.assertEqual(status, 2, out + err)
                self.assertEqual(out, "")
                self.assertRegex(err, rf"^heapdemo-exercise: {re.escape(said)}\b[^\n]*\n$")


class Done(Case):

    def listed(self, env=None):
        """Each exercise as list marks it: the marks it has of fixed,
        found and done."""
        status, out, err = run("list", env=env)
        rows = ROW.findall(out)
        self.assertEqual(status, 0, out + err)
        self.assertEqual([number for number, *_ in rows], NUMBERS, out)
        return {number: {mark for mark in marks if mark.strip()} for number, *marks in rows}

    def listed_done(self, env=None):
        """The exercises that list marks done."""
        return {number for number, marks in self.listed(env).items() if "done" in marks}

    def setUp(self):
        super().setUp()
        # One exercise fixed, with its fault found; one left as started.
        self.fixed, self.left = NUMBERS[1], NUMBERS[2]
        for number in (self.fixed, self.left):
            self.start_in(number, os.path.join(self.work, number))
        write(os.path.join(self.work, self.fixed, "heapdemo.cpp"), SPECIMEN)
        find(os.path.join(self.work, self.fixed), memcheck_finding(self.fixed))

    def test_start_records_the_exercise(self):
        for number in (self.fixed, self.left):
            with self.subTest(exercise=number):
                mark = os.path.join(self.work, number, ".heapdemo-exercise")
                self.assertTrue(os.path.isfile(mark), mark)
                # The exercise, and who started it there.
                self.assertEqual(read(mark), f"{number}\nstarted by uid {os.geteuid()}\n")

    def test_a_copy_of_anothers_folder_marks_nothing_done(self):
        # The record as another user's start wrote it, and as an older one
        # did, naming no one: the fix is checked, and done only where the
        # one who checks is the one who started it, or no one is named.
        mark = os.path.join(self.work, self.fixed, ".heapdemo-exercise")
        for record, done in ((f"{self.fixed}\nstarted by uid {os.geteuid() + 1}\n", set()),
                             (f"{self.fixed}\n", {self.fixed})):
            with self.subTest(record=record):
                write(mark, record)
                got, _, _, out = check(os.path.join(self.work, self.fixed))
                self.assertEqual(got, 0, out)
                self.assertEqual(self.listed_done(), done)

    def test_list_marks_done_the_fixed_and_found_one_alone(self):
        self.assertEqual(self.listed_done(), set(), "done before any check")
        # heapdemo's own source, copied, and a finding made up: fixed, not
        # found, and why, in the check's words.
        copied = NUMBERS[3]
        self.start_in(copied, os.path.join(self.work, copied), SPECIMEN)
        find(os.path.join(self.work, copied), "memcheck: ==1== made up")
        for number, status, said, found in (
                (self.fixed, 0, "fixed", f"exercise {self.fixed}: found by memcheck"),
                (self.left, 1, "not fixed",
                 f"exercise {self.left}: not found: findings.txt names no finding"),
                (copied, 0, "fixed", "does not count: memcheck does not print this line for "
                                     f"exercise {copied}: memcheck: ==1== made up\n"
                                     f"exercise {copied}: not found: none of the 1 finding "
                                     "counts: ")):
            with self.subTest(exercise=number):
                got, _, _, out = check(os.path.join(self.work, number))
                self.assertEqual(got, status, out)
                self.assertRegex(out, f"(?m)^exercise {number}: {said}: ")
                self.assertRegex(out, f"(?m)^{found}")
        marks = self.listed()
        self.assertEqual({number: marks[number] for number in (self.fixed, self.left, copied)},
                         {self.fixed: {"fixed", "found", "done"}, self.left: set(),
                          copied: {"fixed"}})
        self.assertEqual(self.listed_done(), {self.fixed})

    def test_the_count_next_and_reset_follow_what_is_done(self):
        every = len(NUMBERS)
        status, out, err = run("list")
        self.assertTrue(out.endswith(f"\n0 of {every} done\n"), out)
        status, out, err = run("next")
        self.assertEqual(status, 0, err)
        self.assertRegex(out, rf"^Next: exercise {NUMBERS[0]}: .+\n +\S+ start {NUMBERS[0]} "
                              rf"exercise-{NUMBERS[0]}\n0 of {every} done\n$")
        # The fixed one is done: check says so, with the count.
        got, _, _, out = check(os.path.join(self.work, self.fixed))
        self.assertIn(f"\nExercise {self.fixed} is done: 1 of {every} done\n", out)
        self.assertTrue(run("list")[1].endswith(f"\n1 of {every} done\n"))
        # Reset: the folder holds the exercise as started again, not done.
        status, out, err = run("reset", os.path.join(self.work, self.fixed))
        self.assertEqual(status, 0, out + err)
        self.assertIn(f"Exercise {self.fixed} is not done any more: 0 of {every} done", out)
        self.assertEqual(self.listed_done(), set())

    def test_another_users_progress_is_that_users_own(self):
        # Another user, by HOME alone: nothing done yet, and then the
        # exercise fixed in that user's own ~/.local/state.
        check(os.path.join(self.work, self.fixed))
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        env = {key: value for key, value in os.environ.items() if key != "XDG_STATE_HOME"}
        env["HOME"] = home
        self.assertEqual(self.listed_done(env), set())
        run("check", os.path.join(self.work, self.fixed), env=env)
        self.assertEqual(self.listed_done(env), {self.fixed})
        self.assertTrue(os.path.isdir(os.path.join(home, ".local", "state", "heapdemo")))


if __name__ == "__main__":
    main({"start": ("Start", None), "done": ("Done", None)})
