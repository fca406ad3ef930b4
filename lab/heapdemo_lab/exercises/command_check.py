"""heapdemo-exercise check DIR...: each folder's source built and run through
every view, confined; and what watch shares with it."""

import contextlib
import csv
import json
import os
import shutil
import sys
import threading

from heapdemo_lab import confined, scratch
from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import class_page, check, many_folders, progress, report, terms
from heapdemo_lab.exercises import junit as junit_file
from heapdemo_lab.exercises.named import Failure, as_typed, command_name, count, sheet
from heapdemo_lab.run import Confinement


def not_own(held):
    """Why the folder that HELD (a learner_folder.Held, or None for many) was read
    from is not this user's alone to run a program of without a sandbox;
    None where it is."""
    if held is None:
        return "more than one folder was given"
    if isinstance(held, many_folders.Checked):
        # Nothing of it will run.
        return None
    try:
        folder_owner = os.lstat(held.folder).st_uid
    except OSError as error:
        return f"{held.folder}: {error.strerror}"
    if held.owner != os.geteuid() or folder_owner != os.geteuid():
        return f"{visible(held.path)} is not this user's own"
    return None


def confinement(required, timeout, said=sys.stdout, alone=None):
    """How the learner's program is confined: within the limits, with the
    wall time TIMEOUT if given, and in a sandbox where one can be made.
    Where none can, REQUIRED makes that the check's end; so does a check
    of anything but ALONE, the one learner_folder.Held of this user's own (None
    for many), since without a sandbox the program runs with this user's
    rights; otherwise that is SAID, and the check goes on with the limits
    alone.  Every check of this command shares its bound on the runs at
    once.  TIMEOUT moves the processor time's limit with the wall time's
    (Limits.with_wall)."""
    limits = confined.LIMITS
    if timeout is not None:
        limits = limits.with_wall(timeout)
    found = confined.probe()
    if not found.works:
        fix = f"; {found.fix}" if found.fix else ""
        if required:
            raise Failure(f"no sandbox can be made here: {visible(found.cause)}{fix}")
        why = not_own(alone)
        if why:
            raise Failure(f"no sandbox can be made here ({visible(found.cause)}), and without one a "
                          f"check runs a program only for one folder of this user's own: {why}; "
                          f"nothing was run{fix}")
        print(f"no sandbox here ({visible(found.cause)}): the program runs with the limits alone, "
              f"with this user's rights, as when you run it yourself{fix}", file=said,
              flush=True)
    return Confinement(limits, found.works, (), many_folders.slots())


def on_its_line(line):
    """At a terminal, LINE on a line of its own that the next replaces;
    an empty one erases it."""
    columns = shutil.get_terminal_size().columns
    sys.stdout.write("\r\x1b[K" + line[:columns - 1])
    sys.stdout.flush()


def running_shown(names):
    """At a terminal, the views running; none, the line erased."""
    on_its_line(f"running: {', '.join(names)}" if names else "")


class ClassLine:
    """At a terminal, how far a check of many folders is (PROGRESS, a
    many_folders.Progress), on a line of its own under the folders'
    lines, said again each second and after each folder's line, and
    erased at the end; with PROGRESS None, nothing."""

    def __init__(self, progress):
        self.progress = progress
        self.lock = threading.Lock()
        self.ended = threading.Event()
        self.ticker = threading.Thread(target=self.tick, daemon=True)

    def __enter__(self):
        if self.progress:
            self.show()
            self.ticker.start()
        return self

    def tick(self):
        while not self.ended.wait(1):
            self.show()

    def show(self):
        with self.lock:
            if not self.ended.is_set():
                on_its_line(self.progress.line())

    def above(self, say):
        """What SAY says, above the line."""
        if not self.progress:
            say()
            return
        with self.lock:
            on_its_line("")
            say()
        self.show()

    def __exit__(self, *_):
        if self.progress:
            self.ended.set()
            self.ticker.join()
            on_its_line("")


def mark_done(checked):
    """A fixed exercise, and one whose fault was found, marked so for the
    user whose folder it is; both, it is done: whether it was not before."""
    fixed = checked.outcome == check.FIXED
    found = bool(checked.findings and checked.findings.found)
    if not (fixed or found) or not checked.exercise:
        return False
    try:
        # Progress is the checking user's only where that user started the
        # exercise there: a copy of another's folder marks nothing.
        if checked.owner != os.geteuid() or checked.starter not in (None, os.geteuid()):
            return False
        return progress.mark(checked.exercise, fixed, found)
    except (progress.NoState, OSError) as error:
        print(f"heapdemo-exercise: what the check of exercise {checked.exercise} came to "
              f"cannot be kept: {visible(str(error))}", file=sys.stderr)
        return False


def said_done(number, out):
    """What one check says of exercise NUMBER, newly done, to OUT."""
    done = progress.done()
    out.line(f"Exercise {number} is done: {count(done)}")
    if len(done & set(sheet())) == len(sheet()):
        out.line(f"All {len(sheet())} exercises are done.")


def no_source(folder):
    return f": {command_name()} start NN {as_typed(folder)} puts an exercise there"


def check_one(folder, confine, out, held=None):
    """FOLDER checked, with every view said to OUT, a Writer: its Checked.
    HELD, if given, is what it holds, read already."""
    held = held or many_folders.source_of(folder, no_source(folder))
    if isinstance(held, many_folders.Checked):
        return held
    out.line(f"building {visible(held.path)} as heapdemo is built: {report.building()}")
    out.flush()
    # At a terminal, which views run while they run.
    shown = running_shown if terms.moves_cursor(sys.stdout) else None
    checked = many_folders.check_source(held, confine, shown)
    if shown:
        shown([])
    if checked.verdict:
        report.detail(checked, out)
    if mark_done(checked):
        said_done(checked.exercise, out)
    return checked


def check_single(name, sandbox, timeout, out):
    """The one folder NAME checked, every view said to OUT: its Checked."""
    held = many_folders.source_of(name, no_source(name))
    if isinstance(held, many_folders.Checked):
        # A folder that holds nothing to check is said before any word
        # of how a check would run.
        return held
    return check_one(name, confinement(sandbox, timeout, sys.stdout, held), out, held)


def run(names, sandbox=False, timeout=None, form=None, junit=None, page=None):
    """Check the folders NAMES, and say it as lines, or in FORM ("json" or
    "csv") on standard output; JUNIT and PAGE, if given, are the paths of a
    JUnit file and of the class's page to write too: its exit status."""
    # Each file's temporary is made before any check.
    kept = []
    try:
        for path, made in ((junit, junit_file.file), (page, class_page.file)):
            if path:
                kept.append(made(path))
        return checked_and_said(names, sandbox, timeout, form, kept)
    finally:
        for one in kept:
            one.discard()


def checked_and_said(names, sandbox, timeout, form, kept):
    out = report.Writer(sys.stdout)
    said = sys.stderr if form else sys.stdout
    if len(names) == 1 and not form:
        try:
            checked = check_single(names[0], sandbox, timeout, out)
        except Failure as error:
            in_file(kept, [many_folders.Checked(names[0], error=str(error))])
            raise
        except (KeyboardInterrupt, SystemExit):
            in_file(kept, [many_folders.Checked(names[0], error=STOPPED)])
            raise
        written = in_file(kept, [checked])
        if checked.outcome == many_folders.NOT_CHECKED:
            raise Failure(f"{many_folders.NOT_CHECKED}: {checked.error}")
        return checked.status if written else FILE_NOT_WRITTEN
    # What would stop every folder's check is said once; in JSON or CSV,
    # as one whole all the same, of folders none of which could be
    # checked.
    try:
        check.surroundings()
        alone = many_folders.source_of(names[0]) if len(names) == 1 else None
        confine = confinement(sandbox, timeout, said, alone)
    except Failure as error:
        unchecked = [many_folders.Checked(name, error=str(error)) for name in names]
        if not form:
            in_file(kept, unchecked)
            raise
        # Said as any command says it, and in the document.
        print(f"heapdemo-exercise: {visible(str(error))}", file=sys.stderr)
        return said_as(form, kept, unchecked)
    # The tools keep their files in a home: one for every check.
    with contextlib.ExitStack() as made:
        if not os.environ.get("HOME"):
            os.environ["HOME"] = made.enter_context(scratch.folder("heapdemo-exercise."))
        if not form:
            out.line("Each folder's exercise and what its check came to, with the views that "
                     f"differ from heapdemo's. {terms.VIEWS}")
        width = max(len(visible(name)) for name in names)
        checked = []
        how_far = many_folders.Progress(names)

        def said_of(one):
            report.line(one, width, out)
            out.flush()
        try:
            # At a terminal that takes cursor control, how far it is.
            shown_how_far = not form and terms.moves_cursor(sys.stdout)
            with ClassLine(how_far if shown_how_far else None) as shown:
                for one in many_folders.check_all(names, confine, progress=how_far):
                    checked.append(one)
                    mark_done(one)
                    if not form:
                        shown.above(lambda: said_of(one))
        except (KeyboardInterrupt, SystemExit):
            # Stopped: the JSON is still one document, the CSV a row a
            # folder, the JUnit file a suite a folder and the page a row a
            # folder, of the folders checked so far, in whatever order they
            # ended, and the others not.
            so_far = how_far.so_far(STOPPED)
            if form:
                said_as(form, [], so_far)
            else:
                out.line(f"stopped: {len(how_far.results)} of {len(names)} folders checked")
                out.flush()
            in_file(kept, so_far)
            raise
    if form:
        return said_as(form, kept, checked)
    out.line(report.summary(checked))
    if not in_file(kept, checked):
        return FILE_NOT_WRITTEN
    return many_folders.status_of(checked)


# Why a folder was not checked, where the check was stopped first.
STOPPED = "not checked: stopped"
# The exit status where a file (the JUnit file, the page) could not be
# written, as of any command that fails.
FILE_NOT_WRITTEN = 2


def in_file(kept, checked):
    """CHECKED written into each file of KEPT (report_file.File): whether
    every one was; why one was not is said in one line."""
    written = True
    for one in kept:
        try:
            one.write(checked)
        except Failure as error:
            print(f"heapdemo-exercise: {visible(str(error))}", file=sys.stderr, flush=True)
            written = False
    return written


def said_as(form, kept, checked):
    """CHECKED said in FORM on standard output, and into each file of
    KEPT: the exit status."""
    if form == "csv":
        csv.writer(sys.stdout, lineterminator="\n").writerows(report.table(checked))
        sys.stdout.flush()
    else:
        json.dump(report.document(checked), sys.stdout, indent=1)
        print(flush=True)
    if not in_file(kept, checked):
        return FILE_NOT_WRITTEN
    return many_folders.status_of(checked)
