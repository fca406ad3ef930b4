"""An exercise's hints, each more precise than the last: the view to run,
with its command as the guide gives it; what to look for in what that
view prints, the key's line; and where in the source the fault lies, the
function and the lines of the exercise's change (NN.diff).  All of it
comes from the catalogue and the change; the catalogue's first_hint
names the view where the rule below would name another."""

import os
import re

from heapdemo_lab import settings
from heapdemo_lab.exercises import catalogue, terms, verdict
from heapdemo_lab.exercises.view_commands import exercise_program, lab_command
from heapdemo_lab.machine import architecture
from heapdemo_lab.transcript import tool_of

STEPS = 3
SOURCE = "heapdemo.cpp"


def own_line(cell):
    """Whether a cell is a line of this exercise's own, not one that other
    exercises show too (an abort, valgrind's own failure)."""
    shared = set(catalogue.default().SHARED.values())
    if isinstance(cell, catalogue.Lacks):
        return cell.line not in shared
    lines = [cell] if isinstance(cell, str) else cell
    return not any(line in shared for line in lines)


def first_view(number):
    """The view that the first hint names: the catalogue's first_hint, or
    the first lab view, in the key's order, that shows the fault by a line
    of its own and not only through a side effect."""
    exercise = catalogue.default().EXERCISES[number]
    cells = catalogue.default().cells(number, architecture())
    if exercise.first_hint and cells[exercise.first_hint] is not None:
        return exercise.first_hint
    shown = [view for view in catalogue.default().LAB_VIEWS if cells[view] is not None]
    return next((view for view in shown if own_line(cells[view]) and view not in exercise.why),
                shown[0] if shown else None)


def view_words(view):
    """The view as a hint names it: its name, its tool, and what heapdemo
    promises there; then what its name means, where it needs saying."""
    tool = tool_of(verdict.lab_view(view).command)
    name = catalogue.default().VIEWS[view]
    under = "" if tool.lower() in name.lower() else f", under {tool}"
    said = [f"look at it in the view {name}{under}: there heapdemo promises "
            f"{catalogue.default().PROMISES[view]}."]
    return said + ([f"({terms.EXPLAINED[name]}.)"] if name in terms.EXPLAINED else [])


# What the key's lines stand in for, as the lab's filter writes them.
PLACES = [
    (re.compile(r"<\d+-byte block>"), "the address of the block of that size"),
    (re.compile(r"<address \d+>"), "an address, the same wherever the number is"),
    (re.compile(r"<address(?: \*)?>"), "an address"),
    (re.compile(r"==PID=="), "the process id, between the = signs"),
    (re.compile(r"<multiarch>"), "the C library's folder for this processor"),
    # Outside the stand-ins above.
    (re.compile(r"\*(?![^<]*>)"), "anything that changes from run to run"),
]


def places(lines):
    """What the lines' stand-ins stand for, in a sentence, or None."""
    said = []
    for pattern, meaning in PLACES:
        found = next((match.group(0) for line in lines for match in [pattern.search(line)]
                      if match), None)
        if found:
            said.append(f"{found} stands for {meaning}")
    return "(Here " + "; ".join(said) + ".)" if said else None


def look_for(number, view):
    """What to look for in what VIEW prints of the exercise."""
    cell = catalogue.default().cells(number, architecture())[view]
    name = catalogue.default().VIEWS[view]
    if isinstance(cell, catalogue.Lacks):
        lines = [cell.line.strip()]
        said = [f"in what {name} prints, look for a line that is missing: it prints this "
                f"line for heapdemo, and not for the exercise:"]
    else:
        lines = [line.strip() for line in ([cell] if isinstance(cell, str) else cell)]
        said = [f"in what {name} prints, look for "
                + ("this line, which it does not print for heapdemo:" if len(lines) == 1
                   else "these lines, in a row, which it does not print for heapdemo:")]
    said += ["    " + line for line in lines]
    note = places(lines)
    return said + ([note] if note else [])


class Place:
    """Where an exercise's change lies in its source: the function, the
    first and last lines, those lines, and whether the change only takes
    lines of heapdemo's away there."""

    def __init__(self, function, first, last, lines, only_removed):
        self.function, self.first, self.last = function, first, last
        self.lines, self.only_removed = lines, only_removed


HUNK = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,\d+)? @@")
# A function's first line: at the start of a line, a name and its
# parameters, and no statement's end.
FUNCTION = re.compile(r"^(?![/#\s])[^;{}()]*?\b([A-Za-z_]\w*)\s*\([^;]*$")


def meaningful(line):
    """Whether a line of the change is code, not a blank or a comment."""
    text = line.strip()
    return bool(text) and not text.startswith("//")


def changed(diff):
    """The lines of the exercise's source that its change adds, or, where
    it only takes lines away, the lines on each side of each gap: a list
    of line numbers, and whether they are of gaps.  Code only, not
    blanks or comments."""
    added, gaps, at = [], [], None
    for line in diff.splitlines():
        hunk = HUNK.match(line)
        if hunk:
            at = int(hunk.group(1))
        elif at is None or line.startswith(("---", "+++", "\\")):
            continue
        elif line.startswith("+"):
            if meaningful(line[1:]):
                added.append(at)
            at += 1
        elif line.startswith("-"):
            if meaningful(line[1:]):
                gaps += [at - 1, at]
        else:
            at += 1
    return (added, False) if added else (gaps, True)


def where(number):
    with open(os.path.join(settings.load().exercise_changes, f"{number}.diff"), encoding="utf-8") as f:
        numbers, gaps = changed(f.read())
    with open(os.path.join(settings.load().exercise_sources, number, SOURCE), encoding="utf-8") as f:
        source = f.read().splitlines()
    first, last = max(1, min(numbers)), min(len(source), max(numbers))
    function = next((match.group(1) for match in map(FUNCTION.match, reversed(source[:first]))
                     if match), None)
    return Place(function, first, last, [(n, source[n - 1]) for n in range(first, last + 1)],
                 gaps)


def hint(number, step):
    """Exercise NUMBER's hint of this STEP, as lines."""
    head = f"exercise {number}, hint {step} of {STEPS}"
    view = first_view(number)
    if step == 1:
        program = exercise_program(number)
        words = view_words(view)
        return [f"{head}: {words[0]}", *words[1:], "Its command:",
                "    " + lab_command(view, program),
                "The same command with heapdemo's program in its place shows what it "
                "shows of heapdemo:",
                "    " + lab_command(view, settings.load().program)]
    if step == 2:
        lines = look_for(number, view)
        return [f"{head}: {lines[0]}", *lines[1:]]
    place = where(number)
    lines = (f"line {place.first}" if place.first == place.last
             else f"lines {place.first}-{place.last}")
    said = f"{head}, the last: the fault lies in {place.function or 'the file'}, at {lines} " \
           f"of its {SOURCE} as start gives it"
    said += (": heapdemo has a line between them that the exercise has not:"
             if place.only_removed else ":")
    return [said] + [f"    {n}\t{text}" for n, text in place.lines]
