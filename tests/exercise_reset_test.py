#!/usr/bin/env python3
"""heapdemo-exercise reset: the exercise's source put back, each version
it replaces kept beside it, none over another; and start into a used
folder names reset.

    exercise_reset_test.py --command PATH --specimen SRC --changes DIR [reset]
"""

import os

from exercise_command import NUMBERS, Case, main, read, run, write


class Reset(Case):

    def setUp(self):
        super().setUp()
        self.folder = self.start_in(NUMBERS[0], os.path.join(self.work, "mine"))
        self.source = os.path.join(self.folder, "heapdemo.cpp")
        self.original = read(self.source)

    def test_each_version_is_kept_none_over_another(self):
        versions = []
        for n in (1, 2):
            with self.subTest(reset=n):
                versions.append(self.original + f"// the learner's version {n}\n")
                write(self.source, versions[-1])
                status, out, err = run("reset", self.folder)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(read(self.source), self.original)
                self.assertEqual(read(f"{self.source}.{n}"), versions[-1])
        self.assertEqual(read(f"{self.source}.1"), versions[0])

    def test_the_makefile_stays_as_it_is(self):
        rules = os.path.join(self.folder, "Makefile")
        mine = read(rules) + "# the learner's own rule\n"
        write(rules, mine)
        status, out, err = run("reset", self.folder)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(read(rules), mine)

    def test_nothing_kept_of_the_source_as_started(self):
        status, out, err = run("reset", self.folder)
        self.assertEqual(status, 0, out + err)
        self.assertFalse(os.path.exists(f"{self.source}.1"))

    def test_start_into_a_used_folder_names_reset(self):
        write(self.source, self.original + "// the learner's work\n")
        status, out, err = run("start", NUMBERS[0], self.folder)
        self.assertEqual(status, 2, out + err)
        self.assertIn("reset", err)
        self.assertEqual(read(self.source), self.original + "// the learner's work\n")

    def test_a_folder_without_an_exercise(self):
        status, out, err = run("reset", os.path.join(self.work, "none"))
        self.assertEqual(status, 2, out + err)
        self.assertTrue(err, "no word of why")


if __name__ == "__main__":
    main({"reset": ("Reset", None)})
