"""Checking a learner's source: built as heapdemo is, then run through
every view of the catalogue, as the key's table runs them, and the plain
run at a terminal; each view holds when it shows what it shows of
heapdemo, with the source's line numbers left out."""

import concurrent.futures
import difflib
import os
import re
import shutil
import threading
import time

from heapdemo_lab import console, scratch, views
from heapdemo_lab.exercises import build, catalogue, learner_folder, verdict
from heapdemo_lab.run import OverLimit

SOURCE = learner_folder.SOURCE
# What a check comes to: every view holds; some differ; the source does
# not build as heapdemo is built.
FIXED, NOT_FIXED, DOES_NOT_BUILD = "fixed", "not fixed", "does not build"


class Failure(Exception):
    """What stops a check before it has a verdict, in the learner's words."""


class Verdict:
    """A source's check: its path; what it came to; each view's name, whether
    it holds, and where not, what differs; the views not run, each with
    why; the sanitizers whose builds ran; and what the compiler said."""

    def __init__(self, source, outcome, results, notes, sanitizers, said, stopped=None,
                 looked=None):
        self.source, self.outcome, self.results = source, outcome, results
        self.notes, self.sanitizers, self.said = notes, sanitizers, said
        # Where the plain run passed a limit: the OverLimit, by which the
        # source is judged; the other views were not run.
        self.stopped = stopped
        # Each view run, by its name: how long it took, and every line
        # that differs (Looked).
        self.looked = looked or {}

    @property
    def differs(self):
        return [name for name, held, _ in self.results if not held]


# How much of a line of the program's a message quotes.
QUOTED = 200


def shown(line):
    """A line as a message quotes it: without the source's line number, and
    only in part, where it is long, with the count of what is left out."""
    if line is None:
        return line
    line = verdict.SOURCE_LINE.sub(r"\1", line)
    if len(line) > QUOTED:
        return f"{line[:QUOTED]}... ({len(line) - QUOTED} characters more)"
    return line


def with_words(lines, at):
    """The line at AT, with the next line that has words if it has none,
    as a sanitizer's report starts with a rule."""
    line = lines[at]
    if not re.search(r"[A-Za-z]", line):
        after = next((after for after in lines[at + 1:] if re.search(r"[A-Za-z]", after)), "")
        line = f"{line} / {after}" if line.strip() and after else after or line
    return shown(line)


# What the filter puts in a line's place: a process id, an address, a block.
PLACED = re.compile(r"==PID==|<[^<>]*>")


def blank(line):
    """Whether LINE holds nothing but what the filter left there: no word."""
    return line is None or not re.search(r"[A-Za-z0-9]", PLACED.sub("", line))


def difference(got, want):
    """The first line in which a view's run differs from heapdemo's, in
    words: the line only in yours, the line of heapdemo's that yours is
    missing, or both where one stands in the other's place; or a line
    that both have, in another place.  A line that the filter left blank
    is never quoted."""
    for here, _, there, theirs in differing_lines(got, want):
        mine = None if here is None or blank(got[here - 1]) else with_words(got, here - 1)
        theirs = None if blank(theirs) else theirs
        # A line that both have, in another order.
        if mine is not None and got[here - 1] in want:
            return (f"line {here}: in another place than heapdemo's, its line "
                    f"{want.index(got[here - 1]) + 1}: {shown(got[here - 1])}")
        if theirs is not None and want[there - 1] in got:
            return (f"heapdemo's line {there}: in another place in yours, line "
                    f"{got.index(want[there - 1]) + 1}: {theirs}")
        said = in_words(here, mine, there, theirs)
        if said:
            return said
    return "only lines that the filter leaves blank differ"


def in_words(here, mine, there, theirs):
    """A line that differs, in words: MINE, the run's line HERE, only in
    yours; THEIRS, heapdemo's line THERE, missing; either None where its
    side has nothing to quote there, and both None, None."""
    if mine is not None and theirs is not None:
        return f"line {here}: only in yours: {mine}; missing: {theirs}"
    if mine is not None:
        return f"line {here}: only in yours: {mine}"
    if theirs is not None:
        return f"heapdemo's line {there}: missing: {theirs}"
    return None


def differing_lines(got, want):
    """Every line in which a view's run differs from heapdemo's, as
    (its number in the run's lines, the line, its number in heapdemo's,
    heapdemo's line), a number and its line None where that side has
    nothing in its place: what a diff of the two removes and adds, line by
    line, each quoted as a message quotes it."""
    found = []
    matcher = difflib.SequenceMatcher(None, got, want, autojunk=False)
    for tag, got_from, got_to, want_from, want_to in matcher.get_opcodes():
        if tag == "equal":
            continue
        for at in range(max(got_to - got_from, want_to - want_from)):
            here, there = got_from + at, want_from + at
            found.append((here + 1 if here < got_to else None,
                          shown(got[here]) if here < got_to else None,
                          there + 1 if there < want_to else None,
                          shown(want[there]) if there < want_to else None))
    return found


class Looked:
    """What one view's run took, in seconds, and every line in which it
    differs from heapdemo's (differing_lines)."""

    def __init__(self, seconds, lines=()):
        self.seconds, self.lines = seconds, list(lines)


class Check:
    """One promise of heapdemo's, as a view holds it: its name, the view's
    own, and how to look: a function that gives what the view shows of the
    program, and of heapdemo.  Once run, what it took (a Looked)."""

    def __init__(self, name, view, look):
        self.name, self.view, self.look = name, view, look
        self.looked = None

    def run(self):
        """(its name, whether it holds, what differs)."""
        began = time.monotonic()
        try:
            got, want = self.look()
        finally:
            self.looked = Looked(time.monotonic() - began)
        if got == want:
            return self.name, True, None
        self.looked.lines = differing_lines(got, want)
        return self.name, False, difference(got, want)


class Stop:
    """Runs checks, and keeps the first limit that one passed: the views of
    the plain run come first, and where the program passes a limit there,
    it would pass it in every view, which are then not run.  PROGRESS, if
    given, is told the views running, as each starts and ends."""

    def __init__(self, progress=None):
        self.passed, self.progress, self.running = None, progress, []
        self.lock = threading.Lock()

    def told(self, change, name):
        if self.progress:
            with self.lock:
                change(name)
                self.progress(list(self.running))

    def run(self, check):
        """CHECK's result."""
        self.told(self.running.append, check.view)
        try:
            return check.run()
        except OverLimit as limit:
            with self.lock:
                self.passed = self.passed or (check.name, limit)
            return check.name, False, str(limit)
        finally:
            self.told(self.running.remove, check.view)


# Why the other views are not run, where the plain run passed a limit of
# time, and where it passed another.
DOES_NOT_END = "the program does not end"
STOPPED_IN = "the program was stopped in {}"


def surroundings():
    """A Failure where no source can be checked here: the compiler or a
    view's tool missing, or no temporary folder to build in."""
    if shutil.which(build.COMPILER) is None:
        raise Failure(f"{build.COMPILER} is not installed: "
                      f"apt install {' '.join(views.default().tool(build.COMPILER).packages)}")
    unusable = console.unusable_temporary_folder()
    if unusable:
        raise Failure(unusable)
    missing = verdict.tools_missing(list(catalogue.default().LAB_VIEWS), views.default().TOOLS)
    if missing:
        raise Failure("; ".join(f"{tool} is not installed: apt install {package}"
                                for tool, package in missing.items()))


def check(source, data, confine, progress=None):
    """The Verdict on DATA, the source read from SOURCE, its runs confined by
    CONFINE, a Confinement without its readable folders.  PROGRESS, if
    given, is called with the names of the views running, as each starts
    and ends."""
    surroundings()
    with scratch.folder("heapdemo-exercise.") as work:
        # The tools keep their files in a home: without one, this folder.
        if not os.environ.get("HOME"):
            os.environ["HOME"] = work
        # The learner's file as it was read, in a folder of this command's own.
        built = build.build(data, source, os.path.join(work, SOURCE), work, confine)
        if built.failed is not None and build.NO_SPACE in built.failed:
            raise Failure(f"the temporary folder {work} is full: the build cannot be made "
                          f"there; free some space, or give another with TMPDIR")
        if built.program is None:
            return Verdict(source, DOES_NOT_BUILD, [], [], [], built.said)
        # The runs read the lab, and the programs built here, which they
        # cannot change.
        return run_checks(source, built, confine.reading(verdict.SOURCE_DIR).reading(work),
                          progress)


def run_checks(source, built, confine, progress=None):
    program, key = built.program, catalogue.default()

    def view(name, path=None):
        return Check(f"{key.PROMISES[name]} ({key.VIEWS[name]})", key.VIEWS[name],
                     lambda: verdict.look(name, program, {name: path}, numbered=False,
                                          confine=confine))
    # The plain run, at a terminal too, where the stream is line-buffered.
    run = key.VIEWS[key.RUN]
    plain = [Check(f"the line and exit status 0 at a terminal, nothing typed there read ({run})",
                   f"{run} at a terminal", lambda: verdict.at_terminal(program, confine)),
             view(key.RUN)]
    others = [view(name) for name in key.VIEWS if name not in key.SANITIZERS and name != key.RUN]
    unbuilt, notes = [], []
    for name, (path, why) in built.sanitized.items():
        if path:
            others.append(view(name, path))
        elif why.startswith("does not build"):
            unbuilt.append((f"{key.PROMISES[name]} ({key.VIEWS[name]})", False, why))
        else:
            notes.append((key.VIEWS[name], why))
    stop = Stop(progress)
    # The plain run's views one after the other: where one passes a limit,
    # the program would pass it in each, and the folder costs that run's
    # limit alone.
    results = []
    for at, check in enumerate(plain):
        results.append(stop.run(check))
        if stop.passed:
            break
    # Which views run never depends on the processors: all of them, or,
    # where the plain run passed a limit, none but it.
    stopped = stop.passed and stop.passed[1]
    if stopped:
        why = (DOES_NOT_END if stopped.limit in ("wall", "cpu")
               else STOPPED_IN.format(stop.passed[0]))
        notes += [(check.name, why) for check in plain[at + 1:] + others]
    else:
        with concurrent.futures.ThreadPoolExecutor(max(2, len(os.sched_getaffinity(0)))) as pool:
            results += list(pool.map(stop.run, others))
    results += unbuilt
    outcome = NOT_FIXED if any(not held for _, held, _ in results) else FIXED
    ran = [name for name, (path, _) in built.sanitized.items() if path]
    looked = {check.name: check.looked for check in plain + others if check.looked}
    return Verdict(source, outcome, results, notes, ran, built.said, stopped or None, looked)
