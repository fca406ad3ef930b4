"""A learner's progress, kept for each user in the XDG state folder
($XDG_STATE_HOME/heapdemo, by default ~/.local/state/heapdemo): the
exercises fixed, those whose fault was found, and the hint reached in
each.  An exercise is done when it is both fixed and found.

The file, progress.json, is read and written whole, under a lock of its
own, so that two of the learner's commands at once (a watch and a check)
lose neither's word.
"""

import contextlib
import fcntl
import json
import os
import tempfile

FILE = "progress.json"


class NoState(Exception):
    """There is no state folder to be had, or it cannot be written: why."""


def folder():
    """The folder of heapdemo's state for this user."""
    base = os.environ.get("XDG_STATE_HOME", "")
    # As the XDG base directories have it, a relative path counts for none.
    if not os.path.isabs(base):
        home = os.path.expanduser("~")
        if not os.path.isabs(home):
            raise NoState("neither HOME nor XDG_STATE_HOME names a folder for heapdemo's state")
        base = os.path.join(home, ".local", "state")
    return os.path.join(base, "heapdemo")


def _read(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except FileNotFoundError:
        return {}
    except (ValueError, UnicodeDecodeError):
        # A file that is not ours any more is started anew.
        return {}
    return data if isinstance(data, dict) else {}


PARTS = ("fixed", "found")


def _numbers(value):
    return {n for n in value if isinstance(n, str)} if isinstance(value, list) else set()


def _clean(data):
    """The state as this program keeps it, from what the file held."""
    hints = data.get("hints", {})
    if not isinstance(hints, dict):
        hints = {}
    state = {part: sorted(_numbers(data.get(part))) for part in PARTS}
    # An older file kept "done" for what was fixed.
    state["fixed"] = sorted(set(state["fixed"]) | _numbers(data.get("done")))
    state["hints"] = {n: s for n, s in hints.items() if isinstance(s, int)}
    return state


def load():
    """What is kept: {"fixed": [NN...], "found": [NN...], "hints": {NN:
    step}}; empty where nothing is, or where no state folder is to be
    had."""
    try:
        return _clean(_read(os.path.join(folder(), FILE)))
    except (NoState, OSError):
        return _clean({})


@contextlib.contextmanager
def changing():
    """The state, to change in place: written back at the end, whole, in
    one step."""
    where = folder()
    try:
        os.makedirs(where, exist_ok=True)
        lock = os.open(os.path.join(where, FILE + ".lock"), os.O_RDWR | os.O_CREAT, 0o644)
    except OSError as error:
        raise NoState(f"{error.filename or where}: {error.strerror or error}") from None
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        path = os.path.join(where, FILE)
        try:
            state = _clean(_read(path))
        except OSError as error:
            # A file that cannot be read: a folder in its place, say.
            raise NoState(f"{error.filename or path}: {error.strerror or error}") from None
        yield state
        for part in PARTS:
            state[part] = sorted(set(state[part]))
        try:
            fd, written = tempfile.mkstemp(dir=where, prefix=FILE + ".")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(state, f, indent=1, sort_keys=True)
                f.write("\n")
            os.replace(written, path)
        except OSError as error:
            raise NoState(f"{error.filename or path}: {error.strerror or error}") from None
    finally:
        os.close(lock)


def _done(state):
    return set(state["fixed"]) & set(state["found"])


def done():
    """The exercises done: fixed, and their fault found."""
    return _done(load())


def parts():
    """Each part, by its name in PARTS, as the exercises that have it."""
    state = load()
    return {part: set(state[part]) for part in PARTS}


def mark(number, fixed, found):
    """NUMBER marked FIXED and FOUND, where each is true (neither is ever
    taken back here): whether it is newly done."""
    with changing() as state:
        was = number in _done(state)
        for part, holds in zip(PARTS, (fixed, found)):
            if holds:
                state[part].append(number)
        return not was and (number in _done(state))


def unmark_done(number):
    """NUMBER not done, nor fixed: whether it was done before.  What the
    learner found stays found."""
    with changing() as state:
        was = number in _done(state)
        state["fixed"] = [one for one in state["fixed"] if one != number]
    return was


def next_hint(number, last):
    """The step of exercise NUMBER's next hint, kept: one more than the
    last given, up to LAST."""
    with changing() as state:
        step = min(state["hints"].get(number, 0) + 1, last)
        state["hints"][number] = step
    return step
