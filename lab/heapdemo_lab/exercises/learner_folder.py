"""The exercise that a learner's folder holds: start writes its number
into a file of its own there, .heapdemo-exercise, beside the source;
reset puts the exercise's source back, and keeps the learner's last
version beside it, as heapdemo.cpp.1, .2 and on, never over an older
one."""

import errno
import os
import re
import stat
import tempfile

MARK = ".heapdemo-exercise"
FINDINGS = "findings.txt"
NUMBER = re.compile(r"\d\d")
SOURCE = "heapdemo.cpp"
# The most that is read of a learner's source, of the record, and of the
# findings.
LARGEST_SOURCE = 1 << 20
LARGEST_MARK = 64
LARGEST_FINDINGS = 64 << 10
# How a learner's file or folder is opened: never through a link, and, a
# FIFO or a device, without waiting on it.
_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_FILE = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC


class Unreadable(Exception):
    """A learner's folder or file that is not read, and why, in one line."""


class Held:
    """What a learner's folder holds, read once: the folder as given, the
    source's path as shown, its bytes, the exercise that the record names
    (or None where there is no record), the user who owns the source, the
    user the record says started it (or None where it says none), and the
    bytes of the learner's findings (or None where there are none)."""

    def __init__(self, folder, path, data, exercise, owner, starter=None, findings=None):
        self.folder, self.path, self.data = folder, path, data
        self.exercise, self.owner, self.starter = exercise, owner, starter
        self.findings = findings


def _size(value):
    return f"{value >> 20} MiB" if value >= 1 << 20 else f"{value} bytes"


def _why(error, shown):
    if error.errno == errno.ELOOP:
        return f"{shown} is a link: a check reads the file itself, not a link to one"
    if error.errno in (errno.EACCES, errno.EPERM):
        return f"{shown}: permission denied: this user may not read it"
    return f"{shown}: {error.strerror or error}"


def read_file(dir_fd, name, largest, shown):
    """The bytes of the regular file NAME in the folder DIR_FD, at most
    LARGEST of them, and its status; None where there is none.  Unreadable,
    said with SHOWN, where it is a link, is not a regular file, is larger,
    or may not be read."""
    try:
        fd = os.open(name, _FILE, dir_fd=dir_fd)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise Unreadable(_why(error, shown)) from None
    try:
        found = os.fstat(fd)
        if not stat.S_ISREG(found.st_mode):
            raise Unreadable(f"{shown} is not a regular file")
        if found.st_size > largest:
            raise Unreadable(f"{shown} is larger than {_size(largest)}")
        data = bytearray()
        while len(data) <= largest:
            chunk = os.read(fd, largest + 1 - len(data))
            if not chunk:
                break
            data += chunk
        if len(data) > largest:
            raise Unreadable(f"{shown} is larger than {_size(largest)}")
        return bytes(data), found
    except OSError as error:
        raise Unreadable(_why(error, shown)) from None
    finally:
        os.close(fd)


def read(folder, exercises):
    """What FOLDER holds (or the folder of FOLDER, where it names the source
    itself), as a Held; None where it holds no source.  Unreadable where
    the folder or a file of it is a link, or not what it must be, or names
    an exercise not among EXERCISES."""
    if os.path.basename(os.path.normpath(folder)) == SOURCE:
        try:
            if not stat.S_ISDIR(os.lstat(folder).st_mode):
                folder = os.path.dirname(os.path.normpath(folder)) or "."
        except OSError:
            pass
    # A trailing slash would follow a link.
    bare = folder.rstrip("/") or "/"
    try:
        fd = os.open(bare, _FOLDER)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno == errno.ELOOP or os.path.islink(bare):
            raise Unreadable(f"{folder} is a link: give the folder itself") from None
        if error.errno == errno.ENOTDIR:
            return None
        raise Unreadable(_why(error, folder)) from None
    try:
        path = os.path.join(folder, SOURCE)
        source = read_file(fd, SOURCE, LARGEST_SOURCE, path)
        if source is None:
            return None
        data, found = source
        mark = read_file(fd, MARK, LARGEST_MARK, os.path.join(folder, MARK))
        findings = read_file(fd, FINDINGS, LARGEST_FINDINGS, os.path.join(folder, FINDINGS))
    finally:
        os.close(fd)
    exercise, starter = None, None
    if mark is not None:
        parsed = parse_record(mark[0].decode("utf-8", "replace"))
        if parsed is None or parsed[0] not in exercises:
            raise Unreadable(f"{os.path.join(folder, MARK)} names no exercise of this lab")
        exercise, starter = parsed
    return Held(folder, path, data, exercise, found.st_uid, starter,
                findings and findings[0])


# The record's second line: the user who started the exercise there.
STARTER = re.compile(r"started by uid (\d+)")


def parse_record(text):
    """What a record says: (the exercise's number, the user id of who
    started it, or None where it names none, as an older record does); or
    None where it holds anything else."""
    lines = text.strip().split("\n")
    if not NUMBER.fullmatch(lines[0]) or len(lines) > 2:
        return None
    if len(lines) == 1:
        return lines[0], None
    starter = STARTER.fullmatch(lines[1].strip())
    return (lines[0], int(starter.group(1))) if starter else None


def recorded(folder):
    """The number of the exercise started in FOLDER, or None where none
    was, or where the file names none."""
    try:
        with open(os.path.join(folder, MARK), encoding="utf-8") as f:
            parsed = parse_record(f.read(LARGEST_MARK))
    except (OSError, UnicodeDecodeError):
        return None
    return parsed[0] if parsed else None


def started_here(folder):
    """Whether this user started the exercise that FOLDER holds, as its
    record says (a record that names no one: where this user owns it)."""
    try:
        with open(os.path.join(folder, MARK), encoding="utf-8") as f:
            parsed = parse_record(f.read(LARGEST_MARK))
            owner = os.fstat(f.fileno()).st_uid
    except (OSError, UnicodeDecodeError):
        return False
    if parsed is None:
        return False
    return (parsed[1] if parsed[1] is not None else owner) == os.geteuid()


def record(folder, number):
    """Write down that FOLDER holds exercise NUMBER, started by this user;
    never over a file that is there."""
    fd = os.open(os.path.join(folder, MARK), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(f"{number}\nstarted by uid {os.geteuid()}\n")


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
