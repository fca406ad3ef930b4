"""What a confined run may take, each limit with its one line; and the
reading of /proc and of the run's own places that measures what it takes.

Imported by the keeper as a file of its own: it needs nothing but the
standard library.
"""

import dataclasses
import os

def _seconds(value):
    return f"{value:g} s"


def bytes_in_words(value):
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size and value % (size // 16) == 0:
            return f"{value / size:g} {unit}"
    return f"{value} bytes"


# The one line for each limit, from its value.
MESSAGES = {
    "wall": lambda value: f"ran longer than {_seconds(value)}: stopped",
    "cpu": lambda value: f"used more than {_seconds(value)} of processor time: stopped",
    "memory": lambda value: f"held more than {bytes_in_words(value)} of memory: stopped",
    "output": lambda value: f"wrote more than {bytes_in_words(value)} of output: stopped",
    "processes": lambda value: f"ran more than {value} processes at once: stopped",
    "file_size": lambda value: f"wrote a file larger than {bytes_in_words(value)}: stopped",
    "disk": lambda value: f"wrote more than {bytes_in_words(value)} of files: stopped",
    "files": lambda value: f"made more than {value} files: stopped",
}


@dataclasses.dataclass(frozen=True)
class Limits:
    """What one run may take.  heapdemo's own views take well under a
    second of processor time and 200 MiB (lldb), so that they hold on one
    processor shared four ways and more."""

    wall: float = 30.0
    cpu: float = 15.0
    memory: int = 1 << 30
    output: int = 1 << 20
    processes: int = 64
    file_size: int = 64 << 20
    disk: int = 64 << 20
    files: int = 4096

    def message(self, name):
        return MESSAGES[name](getattr(self, name))

    def with_wall(self, seconds):
        """These limits with SECONDS of wall time, and processor time in
        the same proportion: a slow machine needs more of both."""
        return dataclasses.replace(self, wall=seconds, cpu=seconds * self.cpu / self.wall)


LIMITS = Limits()
# Bytes over the disk limit that a place of a sandbox holds: a run that
# fills it is past the limit, and is stopped.
OVER_DISK = 1 << 20


def place_size(limits):
    """The size of each of a sandboxed run's own places."""
    return limits.disk + OVER_DISK


def processes():
    """Every process: (process id, the fields of its stat after its name)."""
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = stat(int(name))
            if fields:
                yield int(name), fields


def stat(pid):
    """The fields of /proc/PID/stat after the process's name, as numbers
    but the state; or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(b")") + 2:].split()
    return [fields[0].decode()] + [int(field) for field in fields[1:]]


def children(pid, by_parent):
    if by_parent is not None:
        return by_parent.get(pid, [])
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children", "rb") as f:
                found += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """The processes below PID, parents before their children."""
    by_parent = None
    if not os.path.exists(f"/proc/{pid}/task/{pid}/children"):
        by_parent = {}
        for child, fields in processes():
            by_parent.setdefault(fields[1], []).append(child)
    found, at = children(pid, by_parent), 0
    while at < len(found):
        found += children(found[at], by_parent)
        at += 1
    return found


PAGE = os.sysconf("SC_PAGE_SIZE")
CLOCK = os.sysconf("SC_CLK_TCK")


def measure(me, sandbox, leader):
    """Of the processes below the keeper: how many run, the processor
    seconds of those and of those they waited for, and the bytes they
    hold resident.  A sandbox's own two (bwrap and the init of its PID
    namespace) are not counted."""
    count, ticks, pages = 0, 0, 0
    own = set()
    if sandbox:
        own = {leader, *children(leader, None)}
    for pid in descendants(me):
        fields = stat(pid)
        if fields is None:
            continue
        # utime, stime, cutime and cstime.
        ticks += sum(fields[11:15])
        if fields[0] in "ZX":
            continue
        if pid not in own:
            count += 1
        try:
            with open(f"/proc/{pid}/statm", "rb") as f:
                pages += int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return count, ticks / CLOCK, pages * PAGE


def written(folders, most):
    """The bytes and the entries in FOLDERS and below, no link followed:
    the counting ends past MOST entries."""
    used, count, left = 0, 0, list(folders)
    while left and count <= most:
        try:
            entries = os.scandir(left.pop())
        except OSError:
            continue
        with entries:
            for entry in entries:
                count += 1
                try:
                    used += entry.stat(follow_symlinks=False).st_blocks * 512
                    if entry.is_dir(follow_symlinks=False):
                        left.append(entry.path)
                except OSError:
                    pass
    return used, count


def filled(inside, places, size):
    """The bytes and the files in a sandbox's own places, seen through the
    root of INSIDE, a process in it: each a file system of SIZE bytes, by
    which it is told from the one it is mounted over."""
    used, count = 0, 0
    for place in places:
        try:
            found = os.statvfs(f"/proc/{inside}/root{place}")
        except OSError:
            continue
        if found.f_blocks * found.f_frsize == size:
            used += (found.f_blocks - found.f_bfree) * found.f_frsize
            # Its own top folder is not counted.
            count += found.f_files - found.f_ffree - 1
    return used, count


def disk(config, leader):
    """The bytes and the files that the run has written in its own places."""
    if config["sandbox"]:
        inside = children(leader, None)
        return filled(inside[0], config["places"], config["place_size"]) if inside else (0, 0)
    return written(config["places"], config["files"])


