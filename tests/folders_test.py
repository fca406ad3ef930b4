#!/usr/bin/env python3
"""The bound on a command's runs at once (heapdemo_lab.exercises.folders
slots()): several checks side by side, each running its views side by
side, run no more of the learner's program at once than the bound, as
many as there are processors, and reach it.  The runs are timed stand-ins
for the confined runs: only how many are under way at once is looked at.

    PYTHONPATH=lab python3 tests/folders_test.py
"""

import os
import threading
import time
import types
import unittest
from unittest import mock

from heapdemo_lab import confined, run
from heapdemo_lab.exercises import check, many_folders

# How long each stand-in run lasts: long beside starting a thread.
SECONDS = 0.2


class Runs:
    """Stand-ins for confined.run: how many are under way, and the most
    that ever were."""

    def __init__(self):
        self.lock, self.now, self.most, self.count = threading.Lock(), 0, 0, 0

    def run(self, argv, **options):
        with self.lock:
            self.now += 1
            self.count += 1
            self.most = max(self.most, self.now)
        time.sleep(SECONDS)
        with self.lock:
            self.now -= 1
        return types.SimpleNamespace(status=0, output=b"", left_out=0, limit=None, message=None,
                                     seconds=SECONDS, cpu=0.0, errors=b"", unread=0, left=())


class Slots(unittest.TestCase):
    def test_checks_at_once_keep_to_the_bound(self):
        # One run more than the processors: a run is not all processor time.
        bound = len(os.sched_getaffinity(0)) + 1
        runs = Runs()
        # One bound for the command, and a check for each of several
        # folders, as a class's are checked: more runs wanted at once than
        # it allows.
        confine = run.Confinement(confined.LIMITS, False, (), many_folders.slots())
        built = types.SimpleNamespace(program="/bin/true", sanitized={}, said="", failed=None)
        checks = max(4, bound)
        errors = []

        def one(number):
            try:
                # As a check gives its runs the folders they read.
                check.run_checks(f"/folder-{number}/heapdemo.cpp", built,
                                 confine.reading(f"/folder-{number}").reading("/work"))
            except BaseException as error:
                errors.append(error)

        with mock.patch.object(confined, "run", runs.run):
            threads = [threading.Thread(target=one, args=(n,)) for n in range(checks)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        self.assertEqual(errors, [])
        self.assertGreater(runs.count, bound, "fewer runs than the bound: nothing was bounded")
        self.assertLessEqual(runs.most, bound, f"{runs.most} runs at once, over the bound of "
                                               f"{bound}, one more than the processors")
        self.assertEqual(runs.most, bound, "the runs never reached the bound at once")


if __name__ == "__main__":
    unittest.main(verbosity=2)
