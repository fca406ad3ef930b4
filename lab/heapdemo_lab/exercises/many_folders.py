"""Checking learners' folders, many side by side, as a teacher checks a
class's: each folder's exercise and what its check came to, and the exit
status of them all, the worst one's."""

import concurrent.futures
import os
import threading
import time

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import catalogue, check, findings, learner_folder, verdict

# What a folder's check comes to, beside the check's own: it could not
# be checked (no source, unreadable, or the check's own surroundings).
NOT_CHECKED = "could not be checked"
STATUS = {check.FIXED: 0, check.NOT_FIXED: 1, NOT_CHECKED: 2, check.DOES_NOT_BUILD: 3}
# From the best to the worst: the worst of many folders stands.
ORDER = [check.FIXED, check.NOT_FIXED, check.DOES_NOT_BUILD, NOT_CHECKED]


class Checked:
    """One folder checked: the folder as given, its source, the exercise it
    holds (or None), what its check came to, the check's Verdict (or
    None), why it could not be checked, and the learner's findings judged
    (findings.Findings, or None where the folder names no exercise or was
    not checked: findings are judged only beside a Verdict)."""

    def __init__(self, folder, source=None, exercise=None, outcome=NOT_CHECKED, verdict=None,
                 error=None, owner=None, starter=None, findings=None):
        self.folder, self.source, self.exercise = folder, source, exercise
        self.outcome, self.verdict, self.error = outcome, verdict, error
        # The user who owns the source, where it was read, and the one the
        # record says started the exercise there.
        self.owner, self.starter = owner, starter
        self.findings = findings

    @property
    def status(self):
        return STATUS[self.outcome]


def worst(outcomes):
    """The outcome that stands for many: the worst of them."""
    return max(outcomes, key=ORDER.index, default=check.FIXED)


def status_of(checked):
    """The exit status of the folders CHECKED (Checked): the worst one's."""
    return STATUS[worst(one.outcome for one in checked)]


def cpus():
    return len(os.sched_getaffinity(0))


def slots():
    """What bounds the runs of every check of this command at once: one
    more than it has processors, since a run spends part of its time
    starting and waiting on its tool, and a program that loops holds its
    processor to its limit."""
    return threading.BoundedSemaphore(cpus() + 1)


def source_of(folder, explain=""):
    """What FOLDER holds, read once (a learner_folder.Held), or a Checked that says
    why there is nothing to check; EXPLAIN follows the words of a folder
    that holds no source."""
    try:
        held = learner_folder.read(folder, catalogue.default().EXERCISES)
    except learner_folder.Unreadable as error:
        return Checked(folder, error=str(error))
    if held is None:
        return Checked(folder, error=f"{folder} holds no {check.SOURCE}{explain}")
    return held


def check_source(held, confine, progress=None):
    """The Checked of the source that HELD, a learner_folder.Held, holds, its runs
    confined by CONFINE."""
    folder, source, exercise = held.folder, held.path, held.exercise
    try:
        found = check.check(source, held.data, confine, progress)
        # What the learner found is judged by the exercise's program, not
        # by the source.
        judged = exercise and findings.judge(exercise, held.findings,
                                             confine.reading(verdict.SOURCE_DIR))
    except check.Failure as error:
        return Checked(folder, source, exercise, error=str(error))
    except OSError as error:
        # A file the check could not read or write, as the shell's tools
        # name it; anything else is no folder's.
        if error.filename is None:
            raise
        return Checked(folder, source, exercise,
                       error=f"{error.filename}: {error.strerror or error}")
    return Checked(folder, source, exercise, found.outcome, found, owner=held.owner,
                   starter=held.starter, findings=judged or None)


def check_one(folder, confine, explain=""):
    found = source_of(folder, explain)
    return found if isinstance(found, Checked) else check_source(found, confine)


class Progress:
    """How far a check of many folders is: when each folder running began,
    and how many are done."""

    def __init__(self, folders):
        self.folders, self.began, self.done = folders, {}, 0
        # Each folder checked, by its place among FOLDERS: its Checked.
        self.results = {}
        self.lock = threading.Lock()

    def checked(self, at, folder, confine):
        """The folder AT (FOLDER) checked, its beginning and end counted."""
        with self.lock:
            self.began[at] = time.monotonic()
        found = None
        try:
            found = check_one(folder, confine)
            return found
        finally:
            with self.lock:
                del self.began[at]
                self.done += 1
                if found is not None:
                    self.results[at] = found

    def so_far(self, why):
        """Every folder, in order: its Checked where it was checked, and
        otherwise one that could not be checked, for WHY."""
        with self.lock:
            return [self.results.get(at) or Checked(folder, error=why)
                    for at, folder in enumerate(self.folders)]

    def line(self):
        """In words: the folders done out of all, and which is running
        longest, with its seconds."""
        with self.lock:
            said = f"{self.done} of {len(self.folders)} folders checked"
            if self.began:
                at, since = min(self.began.items(), key=lambda item: item[1])
                said += (f"; running longest: {visible(self.folders[at])} "
                         f"({time.monotonic() - since:.0f} s)")
        return said


def check_all(folders, confine, workers=None, progress=None):
    """Each of FOLDERS checked, twice as many at once as there are
    processors, so that while one folder waits another's runs keep them
    busy (their runs at once are bounded by slots()): their
    Checked, in order, each as soon as it and those before it are
    done; PROGRESS, a Progress of FOLDERS, if given, counts them.  Once
    the caller stops reading, no folder not yet begun is."""
    progress = progress or Progress(folders)
    pool = concurrent.futures.ThreadPoolExecutor(workers or 2 * cpus())
    try:
        futures = [pool.submit(progress.checked, at, folder, confine)
                   for at, folder in enumerate(folders)]
        for future in futures:
            yield future.result()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
