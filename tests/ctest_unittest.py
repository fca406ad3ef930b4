"""The tests' unittest run as CTest reads it: exit status 0 when every
case passed, 1 when one failed, and 77 when none failed but one could not
run here, each such case on a line that begins with SKIP:, with why."""

import sys
import unittest


def exit_status(result):
    """CTest's exit status for a unittest result, the skips said."""
    for case, why in result.skipped:
        print(f"SKIP: {case.id()}: {why}")
    if not result.wasSuccessful():
        return 1
    return 77 if result.skipped else 0


def main(argv=None):
    """unittest.main over the caller's module, ending as CTest reads it;
    ARGV is what unittest is given after the program's name, what the
    module's own arguments left."""
    program = unittest.main(module="__main__", argv=[sys.argv[0], *(argv or [])], exit=False,
                            verbosity=2)
    sys.exit(exit_status(program.result))
