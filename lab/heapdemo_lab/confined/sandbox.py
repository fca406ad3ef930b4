"""The sandbox of a confined run: bubblewrap's command line for it."""

import functools
import os
import stat

from heapdemo_lab.confined.limits import place_size


@functools.lru_cache(maxsize=None)
def _hidden_in_etc():
    """What others may not read in /etc: files and folders, the first of
    each branch."""
    hidden = []
    for top, folders, files in os.walk("/etc"):
        for name in list(folders) + files:
            path = os.path.join(top, name)
            try:
                mode = os.lstat(path).st_mode
            except OSError:
                continue
            if stat.S_ISLNK(mode) or mode & stat.S_IROTH:
                continue
            if stat.S_ISDIR(mode):
                folders.remove(name)
                hidden.append(("dir", path))
            elif stat.S_ISREG(mode):
                hidden.append(("file", path))
    return tuple(hidden)


def _depth(path):
    return len([part for part in path.split("/") if part])


def bwrap_options(own, cwd, readable, writable, limits):
    options = ["bwrap", "--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc",
               "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent",
               "--cap-drop", "ALL", "--ro-bind", "/usr", "/usr"]
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = "/" + name
        if os.path.islink(path):
            options += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            options += ["--ro-bind", path, path]
    options += ["--ro-bind", "/etc", "/etc"]
    for kind, path in _hidden_in_etc():
        if kind == "dir":
            options += ["--tmpfs", path, "--remount-ro", path]
        else:
            options += ["--ro-bind", "/dev/null", path]
    # Its own places, each a file system of its own of bounded size.
    size = str(place_size(limits))
    options += ["--proc", "/proc", "--dev", "/dev",
                "--size", size, "--tmpfs", "/tmp", "--size", size, "--tmpfs", "/dev/shm"]
    # A folder within another is bound after it, so that its own way
    # holds; the run's own folder is always writable.
    binds = {}
    for how, paths in (("--bind", writable), ("--ro-bind", readable)):
        for path in paths:
            for at in {os.path.abspath(path), os.path.realpath(path)}:
                binds[at] = (how, os.path.realpath(path))
    binds[own] = ("--tmpfs", None)
    for at in sorted(binds, key=_depth):
        how, source = binds[at]
        if source is None:
            options += ["--size", size, how, at, "--dir", os.path.join(at, "home")]
        else:
            options += [how, source, at]
    return options + ["--chdir", cwd, "--"]


def within(path, folders):
    return any(path == folder or path.startswith(folder.rstrip("/") + "/") for folder in folders)

