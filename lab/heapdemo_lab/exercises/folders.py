"""Checking learners' folders, many side by side, as a teacher checks a
class's: each folder's exercise and what its check came to, and the exit
status of them all, the worst one's."""

import concurrent.futures
import os
import threading

from heapdemo_lab.exercises import check, folder as in_folder

# What a folder's check comes to, beside the check's own: it could not
# be checked (no source, unreadable, or the check's own surroundings).
NOT_CHECKED = "could not be checked"
STATUS = {check.FIXED: 0, check.NOT_FIXED: 1, NOT_CHECKED: 2, check.DOES_NOT_BUILD: 3}
# From the best to the worst: the worst of many folders stands.
ORDER = [check.FIXED, check.NOT_FIXED, check.DOES_NOT_BUILD, NOT_CHECKED]


class Checked:
    """One folder checked: the folder as given, its source, the exercise it
    holds (or None), what its check came to, the check's Verdict (or
    None), and why it could not be checked."""

    def __init__(self, folder, source=None, exercise=None, outcome=NOT_CHECKED, verdict=None,
                 error=None):
        self.folder, self.source, self.exercise = folder, source, exercise
        self.outcome, self.verdict, self.error = outcome, verdict, error

    @property
    def status(self):
        return STATUS[self.outcome]


def worst(outcomes):
    """The outcome that stands for many: the worst of them."""
    return max(outcomes, key=ORDER.index, default=check.FIXED)


def cpus():
    return len(os.sched_getaffinity(0))


def slots():
    """What bounds the runs of every check of this command at once: as
    many as it has processors."""
    return threading.BoundedSemaphore(cpus())


def source_of(folder, explain=""):
    """FOLDER's source, or a Checked that says why there is none."""
    try:
        return check.source_in(folder)
    except check.Failure as error:
        return Checked(folder, error=f"{error}{explain}")


def check_source(folder, source, confine, progress=None):
    """The Checked of SOURCE, FOLDER's, its runs confined by CONFINE."""
    exercise = in_folder.recorded(os.path.dirname(source))
    try:
        found = check.check(source, confine, progress)
    except check.Failure as error:
        return Checked(folder, source, exercise, error=str(error))
    except OSError as error:
        # A file the check could not read or write, as the shell's tools
        # name it; anything else is no folder's.
        if error.filename is None:
            raise
        return Checked(folder, source, exercise,
                       error=f"{error.filename}: {error.strerror or error}")
    return Checked(folder, source, exercise, found.outcome, found)


def check_one(folder, confine, explain=""):
    found = source_of(folder, explain)
    return found if isinstance(found, Checked) else check_source(folder, found, confine)


def check_all(folders, confine, workers=None):
    """Each of FOLDERS checked, as many at once as there are processors:
    their Checked, in order, each as soon as it and those before it are
    done.  Once the caller stops reading, no folder not yet begun is."""
    pool = concurrent.futures.ThreadPoolExecutor(workers or cpus())
    try:
        futures = [pool.submit(check_one, folder, confine) for folder in folders]
        for future in futures:
            yield future.result()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
