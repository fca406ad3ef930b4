"""A change to a source as the learner reads it: a unified diff, each line
shown escaped, the added green and the taken away red at a terminal."""

import difflib

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import terms


def changes(before, after, old, new):
    """The unified diff from BEFORE to AFTER (bytes), its sides named OLD
    and NEW: its lines, each shown as printed, without its end."""
    def lines(data):
        return data.decode("utf-8", "surrogateescape").splitlines()
    return [visible(line) for line in difflib.unified_diff(lines(before), lines(after), old, new,
                                                           lineterm="")]


def coloured(lines, stream):
    """LINES of a diff, the added green and the taken away red at a
    terminal."""
    colours = terms.Colours(stream)
    for line in lines:
        if line.startswith(("+++", "---")):
            yield colours(line, terms.BOLD)
        elif line.startswith("+"):
            yield colours(line, terms.GREEN)
        elif line.startswith("-"):
            yield colours(line, terms.RED)
        else:
            yield line
