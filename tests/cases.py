"""A unittest file's cases, each run by itself, as CTest runs them.

    FILE [OPTIONS] --list      the cases, one a line
    FILE [OPTIONS] CASE        that case alone
    FILE [OPTIONS] [TESTS...]  unittest's own: every test, or those named

A case is a test class, or one row of the table its tests go through
(rows() gives them).  It ends as ctest_unittest.py says: a run in which
a test skipped says why on a line that begins with "SKIP:", and exits 77,
as CTest's SKIP_RETURN_CODE takes it.
"""

import sys
import unittest

import ctest_unittest

# The row of its table that the case run names; None for every row.
_row = None


def rows(table):
    """The keys of TABLE that this run goes through."""
    return [key for key in table if _row is None or key == _row]


def main(cases, argv):
    """Run ARGV (the words left to unittest) against CASES, each case's
    name with its test class's name and the row it runs, or None."""
    global _row
    if argv[:1] == ["--list"]:
        print("\n".join(cases))
        sys.exit(0)
    if len(argv) == 1 and argv[0] in cases:
        name, _row = cases[argv[0]]
        argv = [name]
    program = unittest.main(argv=[sys.argv[0], *argv], verbosity=2, exit=False)
    if not program.result.testsRun:
        sys.exit(1)
    sys.exit(ctest_unittest.exit_status(program.result))
