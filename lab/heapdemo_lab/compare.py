"""A view's run against its transcript."""

import difflib

from heapdemo_lab import filter, tool_faults
from heapdemo_lab.terminal import shown_twice
from heapdemo_lab.transcript import tool_of


class Outcome:
    """A view's run against its transcript: how it ended, the tool's own
    fault if it had one, both sides through the filter, and what else
    fails it: a promise that the filter or the tool lost, a line shown
    twice."""

    def __init__(self, status, fault, want, got, lost, twice):
        self.status, self.fault, self.want, self.got = status, fault, want, got
        self.lost, self.twice = lost, twice

    @property
    def holds(self):
        return self.status == 0 and self.want == self.got and not self.lost and not self.twice

    def why(self, expected="expected", actual="actual"):
        """What differs: a line of the exit status, the promises lost and the
        line shown twice, then a diff."""
        words = [f"exit status {self.status}"]
        words += [f"{where}: {line}" for where, line in self.lost]
        if self.twice is not None:
            words.append(f"it shows this line twice: {self.twice}")
        diff = difflib.unified_diff([line + "\n" for line in self.want],
                                    [line + "\n" for line in self.got], expected, actual)
        return "; ".join(words) + "\n" + "".join(diff)


def compare(view, status, output, program, source_dir, machine=None, promises=None):
    """The Outcome of a run of VIEW that ended with STATUS and printed
    OUTPUT.  Each promise (the view's own, or PROMISES) must be kept by
    the filter, and be a line that the tool printed, with only the places
    replaced."""
    tool = tool_of(view.command)
    status, output, fault = tool_faults.without_tool_fault(tool, status, output)
    want = filter.normalise(view.expected, program, source_dir, tool, machine)
    got = filter.normalise(output, program, source_dir, tool, machine)
    if promises is None:
        promises = view.promises(program, source_dir, machine)
    kept = {" ".join(line.split()) for line in want}
    printed = set(filter.as_printed(output, program, source_dir, tool, machine))
    lost = []
    for promise in promises:
        if promise not in kept:
            lost.append(("a promise that the filter does not keep", promise))
        elif promise not in printed:
            lost.append(("a promise that the tool did not print", promise))
    return Outcome(status, fault, want, got, lost, shown_twice(got))
