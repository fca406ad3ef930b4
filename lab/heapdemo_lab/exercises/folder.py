"""The exercise that a learner's folder holds: start writes its number
into a file of its own there, .heapdemo-exercise, beside the source;
reset puts the exercise's source back, and keeps the learner's last
version beside it, as heapdemo.cpp.1, .2 and on, never over an older
one."""

import os
import re
import tempfile

MARK = ".heapdemo-exercise"
NUMBER = re.compile(r"\d\d")


def recorded(folder):
    """The number of the exercise started in FOLDER, or None where none
    was, or where the file names none."""
    try:
        with open(os.path.join(folder, MARK), encoding="utf-8") as f:
            text = f.read(64).strip()
    except (OSError, UnicodeDecodeError):
        return None
    return text if NUMBER.fullmatch(text) else None


def record(folder, number):
    """Write down that FOLDER holds exercise NUMBER; never over a file
    that is there."""
    fd = os.open(os.path.join(folder, MARK), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(number + "\n")


def create(path, data):
    """Write DATA into a new file at PATH, never over one, nor through a
    link in its place: FileExistsError where one is there."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def keep(source, data):
    """DATA, the learner's version of SOURCE, kept beside it as SOURCE.N,
    the first N free: its path."""
    n = 1
    while True:
        kept = f"{source}.{n}"
        try:
            create(kept, data)
            return kept
        except FileExistsError:
            n += 1


def put_back(source, data):
    """SOURCE made to hold DATA, in one step: a reader sees the old file
    or the new one, never a part."""
    fd, written = tempfile.mkstemp(dir=os.path.dirname(source) or ".", prefix=".heapdemo.cpp.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(written, 0o644)
        os.replace(written, source)
    except BaseException:
        if os.path.exists(written):
            os.remove(written)
        raise


def reset(source, data):
    """SOURCE holds DATA again; the learner's version, where it is there and
    differs, is kept beside it: the path it is kept at, or None."""
    try:
        with open(source, "rb") as f:
            mine = f.read()
    except FileNotFoundError:
        mine = None
    kept = keep(source, mine) if mine is not None and mine != data else None
    put_back(source, data)
    return kept
