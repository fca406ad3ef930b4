"""The limits of time the tests set and wait for, each once, and how much
slower this processor is than a real one.

An emulated processor is CI_TIME_FACTOR (a number, 1 where it is not set)
times slower: every limit here is given through scaled() or option(),
which make it that many times as long.
"""

import os

FACTOR = float(os.environ.get("CI_TIME_FACTOR", "1"))


def scaled(seconds):
    """SECONDS on a real processor, as long as they are on this one."""
    return seconds * FACTOR


def option(seconds):
    """SECONDS scaled, written as check's --timeout takes them."""
    return f"{scaled(seconds):g}"


# The wall time a check gives each run of the program, unless --timeout
# says otherwise; processor time is half of it (heapdemo-exercise(1)).
RUN_WALL = 30
# A run's wall time where a test holds not the limits but what a check
# says: a loaded machine may be slow.  The installed tests give it too.
LOOSE_RUN_WALL = 600
# A run's wall time for a program that would run on without end, to be
# stopped by the limit soon.
SHORT_RUN_WALL = 10
# How long one command of heapdemo-exercise may take in a test, its
# checks' runs and all.
COMMAND_TAKES = 600
# How long a check of a program out to do harm takes at most to end.
CHECK_ENDS_WITHIN = 60
# How long a check or a watch stopped by a signal or Ctrl-C takes to end.
STOPPED_ENDS_WITHIN = 5
# How long watch may take to say its first verdict, or one after a save.
VERDICT_WITHIN = 240
# How long watch may take to see a save and begin to build it.
SAVE_SEEN_WITHIN = 60
