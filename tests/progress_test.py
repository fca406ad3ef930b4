#!/usr/bin/env python3
"""A learner's progress (heapdemo_lab.exercises.progress): progress.json
under its lock, so that commands at once lose neither's word, and a file
that is not the program's any more started anew.

    PYTHONPATH=lab python3 tests/progress_test.py
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from heapdemo_lab.exercises import progress

# A process of the learner's: once a line comes in, it marks WHO-0.. fixed
# and found, and asks for exercise 05's next hint, COUNT times, and prints each step.
MARKS = """
import sys
from heapdemo_lab.exercises import progress
who, count = sys.argv[1], int(sys.argv[2])
sys.stdin.readline()
for i in range(count):
    progress.mark(f"{who}-{i:03}", True, True)
    print(progress.next_hint("05", 10**6), flush=True)
"""


class Progress(unittest.TestCase):
    def setUp(self):
        made = tempfile.TemporaryDirectory(prefix="heapdemo-progress.")
        self.addCleanup(made.cleanup)
        self.home = os.path.join(made.name, "state")
        environment = mock.patch.dict(os.environ, {"XDG_STATE_HOME": self.home})
        environment.start()
        self.addCleanup(environment.stop)
        self.folder = os.path.join(self.home, "heapdemo")
        self.path = os.path.join(self.folder, progress.FILE)

    def learner(self, *words):
        return subprocess.Popen([sys.executable, "-c", MARKS, *words], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)

    def test_a_change_waits_for_the_one_under_way(self):
        with progress.changing() as state:
            other = self.learner("other", "1")
            other.stdin.write("go\n")
            other.stdin.flush()
            # Long enough for a process that does not wait to be done.
            time.sleep(1.5)
            self.assertIsNone(other.poll(), "a second process changed progress.json under "
                                            "the first one's lock")
            state["fixed"].append("01")
        self.assertEqual(other.communicate(timeout=30)[0], "1\n")
        self.assertEqual(progress.load(), {"fixed": ["01", "other-000"], "found": ["other-000"],
                                           "hints": {"05": 1}})

    def test_two_processes_at_once_lose_nothing(self):
        count = 150
        learners = [self.learner(who, str(count)) for who in ("a", "b")]
        # Both started before either begins.
        for learner in learners:
            learner.stdin.write("go\n")
            learner.stdin.flush()
        steps = []
        for learner in learners:
            out, _ = learner.communicate(timeout=120)
            self.assertEqual(learner.returncode, 0)
            steps += [int(step) for step in out.split()]
        kept = progress.load()
        marked = sorted(f"{who}-{i:03}" for who in "ab" for i in range(count))
        self.assertEqual((kept["fixed"], kept["found"]), (marked, marked))
        # Each hint asked for is a step of its own.
        self.assertEqual(sorted(steps), list(range(1, 2 * count + 1)))
        self.assertEqual(kept["hints"], {"05": 2 * count})
        # Written whole each time: no file of a write half made is left.
        self.assertEqual(sorted(os.listdir(self.folder)),
                         [progress.FILE, progress.FILE + ".lock"])

    def test_a_reader_sees_each_change_whole(self):
        writer = self.learner("w", "300")
        writer.stdin.write("go\n")
        writer.stdin.flush()
        seen = []
        while writer.poll() is None:
            seen.append(len(progress.done()))
        writer.communicate(timeout=120)
        self.assertEqual(writer.returncode, 0)
        self.assertEqual(len(progress.done()), 300)
        # What it read only grew: it never read a file half written.
        fell = [(then, now) for then, now in zip(seen, seen[1:]) if now < then]
        self.assertEqual(fell[:5], [], f"of {len(seen)} reads, {len(fell)} found fewer done")

    def test_a_file_not_the_programs_is_started_anew(self):
        # What the file holds, and what of it is kept.
        empty = {"fixed": [], "found": [], "hints": {}}
        cases = [
            ("empty", b"", empty),
            ("cut short", b'{"fixed": ["01", "0', empty),
            ("not UTF-8", b'{"fixed": ["\xff\xfe"]}', empty),
            ("a list", b'["01", "02"]', empty),
            ("a string", b'"01"', empty),
            ("fields of other types", b'{"fixed": "01", "found": {}, "hints": ["01", 2]}',
             empty),
            ("some entries of other types",
             b'{"fixed": ["02", 2, null, "01", "01"], "found": ["04", 4],'
             b' "hints": {"01": 2, "02": "3"}}',
             {"fixed": ["01", "02"], "found": ["04"], "hints": {"01": 2}}),
            # An older file's "done" was what a check found fixed.
            ("an older file", b'{"done": ["05", "01"], "fixed": ["02"]}',
             {"fixed": ["01", "02", "05"], "found": [], "hints": {}}),
        ]
        for name, held, kept in cases:
            with self.subTest(name):
                os.makedirs(self.folder, exist_ok=True)
                with open(self.path, "wb") as f:
                    f.write(held)
                self.assertEqual(progress.load(), kept)
                progress.mark("03", True, False)
                self.assertEqual(progress.next_hint("01", 9), kept["hints"].get("01", 0) + 1)
                with open(self.path, encoding="utf-8") as f:
                    written = json.load(f)
                self.assertEqual(written, {"fixed": sorted(kept["fixed"] + ["03"]),
                                           "found": kept["found"],
                                           "hints": {**kept["hints"],
                                                     "01": kept["hints"].get("01", 0) + 1}})

    def test_done_is_fixed_and_found(self):
        # Each part marked on its own, in either order; reset takes fixed
        # away, and what was found stays found.
        self.assertFalse(progress.mark("01", True, False))
        self.assertFalse(progress.mark("02", False, True))
        self.assertEqual(progress.done(), set())
        self.assertTrue(progress.mark("01", False, True))
        self.assertFalse(progress.mark("01", True, True))
        self.assertTrue(progress.mark("02", True, False))
        self.assertEqual(progress.done(), {"01", "02"})
        self.assertTrue(progress.unmark_done("01"))
        self.assertFalse(progress.unmark_done("01"))
        self.assertEqual(progress.parts(), {"fixed": {"02"}, "found": {"01", "02"}})

    def test_no_state_folder_to_be_had(self):
        # The state folder's place is a file: nothing can be made there.
        with open(self.home, "w", encoding="utf-8"):
            pass
        self.assertEqual(progress.load(), {"fixed": [], "found": [], "hints": {}})
        with self.assertRaisesRegex(progress.NoState, "^" + self.folder):
            progress.mark("01", True, True)

    def test_a_state_file_that_cannot_be_read(self):
        # A folder where the file should be: a change cannot be kept.
        os.makedirs(self.path)
        with self.assertRaisesRegex(progress.NoState, "^" + self.path):
            progress.next_hint("01", 4)


if __name__ == "__main__":
    unittest.main(verbosity=2)
