"""What a learner found of their exercise's fault with the tools: a file
of their folder, findings.txt, one finding a line; and whether each
counts.

A finding is a view's name (its id, or its name as check prints it), a
colon, and one line of what that view printed, copied as the tool printed
it; or heapdemo.cpp:N, the line of the source where the fault lies.  A
view's finding counts when that view, run on the exercise's program as
start gave it, prints that line after the lab's filter, and heapdemo's
own view does not; a line of the source counts when the exercise's
change touches it.  Judging needs the exercise's program, not its key.
"""

import os
import re
import threading

from heapdemo_lab import filter, settings
from heapdemo_lab.exercises import catalogue, check, hints, learner_folder, verdict
from heapdemo_lab.exercises.view_commands import exercise_program
from heapdemo_lab.run import OverLimit
from heapdemo_lab.transcript import tool_of

NAME = learner_folder.FINDINGS
# The most findings of the file that are judged.
AT_MOST = 20
SOURCE_LINE = re.compile(r"heapdemo\.cpp:(\d+)")


def template(number):
    """What start puts into the file for exercise NUMBER: what to write."""
    return "\n".join([
        f"# What you found of exercise {number}'s fault with the tools: one finding a line.",
        "# A finding is a view's name as check prints it (memcheck, ltrace, gdb,",
        "# ASan+UBSan, ...), a colon, and one line that the view printed of the",
        "# exercise's program, copied as the tool printed it, for example:",
        "#     memcheck: ==4321== (a line that memcheck printed)",
        f"# A line {check.SOURCE}:N names the line of {check.SOURCE} where the fault lies.",
        "# check counts a finding when that view prints that line for this exercise",
        "# and heapdemo's own view does not.  Lines that start with # are not read.",
        ""])


# How much of a finding a message quotes.
QUOTED = 200


def quoted(text):
    """A finding as a message quotes it: only in part, where it is long."""
    if len(text) > QUOTED:
        return f"{text[:QUOTED]}... ({len(text) - QUOTED} characters more)"
    return text


class Finding:
    """One line of the file: as written, the view it names (an id, or the
    source's for a line of it, or None), whether it counts, and where not,
    why."""

    def __init__(self, text, view, counts, why=None):
        self.text, self.view, self.counts, self.why = text, view, counts, why

    @property
    def by(self):
        """What a finding that counts is found by, as said."""
        if self.view == check.SOURCE:
            return self.text
        return catalogue.default().VIEWS[self.view]


class Findings:
    """A folder's findings judged: each Finding, and, where there are
    none, why."""

    def __init__(self, given, none=None):
        self.given, self.none = given, none

    @property
    def found(self):
        return any(one.counts for one in self.given)

    @property
    def by(self):
        """What the findings that count are found by, each once."""
        return list(dict.fromkeys(one.by for one in self.given if one.counts))

    @property
    def counted(self):
        return sum(1 for one in self.given if one.counts)


def view_named(name):
    """The view that NAME names, by its id or its name in the key, in any
    case; None for none."""
    wanted = name.strip().casefold()
    for view, label in catalogue.default().VIEWS.items():
        if wanted in (view.casefold(), label.casefold()):
            return view
    return None


def same(line):
    """A line as findings are matched: without the source's line numbers,
    and with one space for many."""
    return " ".join(verdict.without_line_numbers(line).split())


class Runs:
    """What each view shows of each exercise's program, and of heapdemo,
    run once for all the folders of one check: (got, want), or why the
    view could not be run."""

    def __init__(self):
        self.lock, self.kept = threading.Lock(), {}

    def of(self, number, view, confine):
        with self.lock:
            entry = self.kept.setdefault((number, view), [threading.Lock(), None])
        with entry[0]:
            if entry[1] is None:
                entry[1] = self.run(number, view, confine)
            return entry[1]

    @staticmethod
    def run(number, view, confine):
        key, program = catalogue.default(), exercise_program(number)
        sanitized = {}
        if view in key.SANITIZERS:
            sanitized[view] = f"{program}-{view}"
            if not os.access(sanitized[view], os.X_OK):
                return None, f"{key.VIEWS[view]}'s build of exercise {number} is not installed"
        confine = confine and confine.reading(settings.load().exercise_programs)
        try:
            got, want = verdict.look(view, program, sanitized, numbered=False, confine=confine)
        except OverLimit as limit:
            return None, f"{key.VIEWS[view]}'s run of exercise {number} was stopped: {limit}"
        except verdict.Missing as missing:
            return None, str(missing)
        return ({same(line) for line in got}, {same(line) for line in want}), None


# The views' runs of every check of this command.
RUNS = Runs()


def as_filtered(view, text, number):
    """The lines that TEXT, a line as its tool printed it, comes to after
    the lab's filter, as VIEW filters it, with nothing but words left."""
    key = catalogue.default()
    tool = (tool_of(verdict.lab_view(view).command) if view in key.LAB_VIEWS
            else filter.ITSELF)
    lines = filter.normalise(text, exercise_program(number), verdict.SOURCE_DIR, tool)
    return [same(line) for line in lines if not check.blank(line)]


def judge_one(number, line, confine):
    """The Finding of LINE, one line of exercise NUMBER's findings."""
    source_line = SOURCE_LINE.fullmatch(line)
    if source_line:
        place = hints.where(number)
        if place.first <= int(source_line.group(1)) <= place.last:
            return Finding(line, check.SOURCE, True)
        return Finding(line, check.SOURCE, False,
                       f"exercise {number}'s change does not touch {line}")
    name, colon, text = line.partition(":")
    view = view_named(name) if colon else None
    if view is None:
        return Finding(line, None, False,
                       "not a finding: a view's name as check prints it, a colon, and a line "
                       f"of what it printed; or {check.SOURCE}:N")
    label = catalogue.default().VIEWS[view]
    lines = as_filtered(view, text.strip(), number)
    if not lines:
        return Finding(line, view, False, "the lab's filter leaves nothing of this line but "
                                          "what it puts in place of process ids and addresses")
    shown, why = RUNS.of(number, view, confine)
    if shown is None:
        return Finding(line, view, False, why)
    got, want = shown
    if any(one in want for one in lines):
        return Finding(line, view, False, "heapdemo's own view prints it too")
    if all(one in got for one in lines):
        return Finding(line, view, True)
    return Finding(line, view, False, f"{label} does not print this line for exercise {number}")


def judge(number, data, confine):
    """The Findings of DATA, the bytes of a folder's findings.txt (None
    where it has none), for exercise NUMBER, the views' runs confined by
    CONFINE."""
    if data is None:
        return Findings([], f"there is no {NAME}")
    lines = [line.strip() for line in data.decode("utf-8", "replace").split("\n")]
    lines = [line for line in lines if line and not line.startswith("#")]
    if not lines:
        return Findings([], f"{NAME} names no finding")
    given = [judge_one(number, line, confine) for line in lines[:AT_MOST]]
    if len(lines) > AT_MOST:
        more = len(lines) - AT_MOST
        given.append(Finding(f"and {more} line{'s' if more != 1 else ''} more", None, False,
                             f"not judged: only the first {AT_MOST} findings are"))
    return Findings(given)
