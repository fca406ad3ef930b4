"""Folders of this command's own that a learner's program, a compiler or a
tool may write in: made, and removed without following a link that was
left there, and without changing anything outside them.

    with scratch.folder("heapdemo-exercise.") as path: ...
    scratch.remove(path)
"""

import contextlib
import errno
import os
import tempfile

_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# Folders deeper than this below the one removed are moved up to it
# first, so that removing holds a bounded number of descriptors.
DEEPEST = 32


def _opened(name, dir_fd):
    """The folder NAME (in the folder DIR_FD, if given) opened to be emptied,
    and made this user's to read, write and enter; None where NAME is not
    a folder (a link to one included)."""
    try:
        try:
            fd = os.open(name, _FOLDER, dir_fd=dir_fd)
        except PermissionError:
            # Made unreadable by its maker: opened by path alone, and made
            # readable through /proc, which names that very folder.
            at = os.open(name, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                         dir_fd=dir_fd)
            try:
                os.chmod(f"/proc/self/fd/{at}", 0o700)
                fd = os.open(f"/proc/self/fd/{at}", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            finally:
                os.close(at)
    except (FileNotFoundError, NotADirectoryError):
        return None
    except OSError as error:
        if error.errno == errno.ELOOP:
            return None
        raise
    with contextlib.suppress(OSError):
        os.fchmod(fd, 0o700)
    return fd


def _empty(fd, top, depth):
    """Remove what the folder FD holds; what lies too deep is moved up into
    TOP instead.  Whether anything was moved."""
    moved = False
    with os.scandir(fd) as entries:
        names = [(entry.name, entry.is_dir(follow_symlinks=False)) for entry in entries]
    for name, is_folder in names:
        inner = _opened(name, fd) if is_folder else None
        if inner is None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(name, dir_fd=fd)
            continue
        if depth >= DEEPEST:
            # Opened first: a folder moved must be writable.
            os.close(inner)
            os.rename(name, f".deep.{os.urandom(8).hex()}", src_dir_fd=fd, dst_dir_fd=top)
            moved = True
            continue
        try:
            moved = _empty(inner, top, depth + 1) or moved
        finally:
            os.close(inner)
        with contextlib.suppress(FileNotFoundError):
            os.rmdir(name, dir_fd=fd)
    return moved


def remove(path):
    """Remove the folder PATH and everything in it."""
    top = _opened(path, None)
    if top is None:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)
        return
    try:
        while _empty(top, top, 0):
            pass
    finally:
        os.close(top)
    with contextlib.suppress(FileNotFoundError):
        os.rmdir(path)


@contextlib.contextmanager
def folder(prefix, dir=None):
    """A new folder of this user's alone, named from PREFIX, in DIR or the
    temporary folder; removed at the end."""
    path = os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=dir))
    try:
        yield path
    finally:
        remove(path)
