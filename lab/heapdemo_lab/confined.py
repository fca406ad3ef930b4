"""Running a command that runs a learner's program, confined: bounded in time,
memory, output and processes, in a session of its own with empty standard
input, and, where the machine can make one, in a sandbox.

    run(argv, *, cwd=None, env=None, terminal=False, limits=LIMITS,
        sandbox=False, readable=(), writable=(), scratch=None) -> Result

runs ARGV (a list: the program itself, or a tool such as valgrind or gdb
that runs it) and returns when it has ended with everything it started:

- cwd: the folder it runs in; by default the run's own HOME.
- env: its environment (by default this process's), with HOME and TMPDIR
  set into the run's own folder, and the variables that lead to the user's
  desktop, agents and runtime folder (DISPLAY, SSH_AUTH_SOCK, XDG_*, ...)
  removed.
- terminal: False, its standard output and error are one pipe; True, or
  (rows, columns), a pseudo-terminal of that size (24 by 80 for True) is
  its standard output, standard error and controlling terminal.  Standard
  input is /dev/null either way: every read of it ends at once, at EOF, in
  any mode of the terminal, for the tool and the program alike, where an
  EOF character written to a terminal would end one read only, of the
  first reader, and reach a program that set the terminal raw as a byte.
- limits: a Limits, below.
- sandbox: True, it runs in a sandbox (below), or CannotRun is raised
  with the reason when none can be made; False, without one: the limits,
  the session and the empty input still hold.  probe() says once for the
  caller whether a sandbox can be made here, and why not.
- readable, writable: folders that a sandboxed run may read, or read and
  write, at their own paths; without a sandbox they change nothing.
- scratch: the folder in which the run makes its own folder (its HOME,
  TMPDIR and, sandboxed, its /tmp and /dev/shm), removed when the run has
  ended; by default the caller's temporary folder.

The Result holds its exit status as a shell tells it (128 + N for a signal
N), what it wrote (the first limits.output bytes of it: the terminal's
output at a terminal), how many bytes more it wrote (read, and left out),
the limit it passed if it was stopped for one (its name and its one line,
such as "ran longer than 30 s: stopped"), and the seconds and processor
seconds it took.

Limits (Limits, each with its default in LIMITS):
- wall: seconds from its start to its end, waiting included: this bounds
  a sleeper and a reader of the terminal.  cpu: processor seconds, of all
  its processes together, and of those that ended: this bounds a looper,
  also on a loaded machine.  Both count.
- memory: bytes resident, of all its processes together.
- output: bytes written kept: past them it is stopped, and what it wrote
  meanwhile is read and counted, not kept.
- processes: processes at once (threads not counted).
- file_size: bytes in any one file it writes (RLIMIT_FSIZE): a file that
  would grow past them ends the program by SIGXFSZ.
- disk, files: bytes and files in its own places (its HOME, TMPDIR and,
  sandboxed, /tmp and /dev/shm) together.  In a sandbox each place is a
  file system of its own, a little larger than disk, that nothing else
  uses: a run that fills it fills no other's.
A keeper process (this file, run as a program) starts the command,
watches its processes (they are its descendants: it is their subreaper,
PR_SET_CHILD_SUBREAPER, so a daemon that leaves its parent stays below
it) and, when a limit is passed or the command has ended, kills every
process left below it.  The kernel holds the same limits behind it: a
processor limit on each process (RLIMIT_CPU) a little above the run's,
no core files, and, in a sandbox, where the kernel counts the user's
processes by user namespace, a number of tasks (RLIMIT_NPROC).

The command runs in a session and process group of its own (setsid):
kill(0, ...) reaches only its own group, and the caller's terminal sends
it nothing.  Nothing is set up in the child between fork and exec here
(no preexec_fn, which is not safe with threads): the command is wrapped
in other programs' argv, util-linux's prlimit and setsid (Debian's
essential util-linux), and bubblewrap's bwrap.

The sandbox (bwrap): no network (a network namespace of its own, with a
loopback only), a PID namespace of its own (its processes see only each
other, and all are killed when its first process ends), a user namespace
of its own with no capabilities; of the files, only /usr, /etc (less what
others may not read, such as /etc/shadow), a /proc and a /dev of its own,
READABLE read-only and WRITABLE and the run's own folder read-write;
its /tmp and /dev/shm are folders of the run's own folder, as are its HOME
and TMPDIR.  Debuggers and tracers still trace their children there.

stop_all() ends every running confined run of this process at once, with
all its processes, and makes each run() raise Stopped; it may be called
from a signal handler.  Within `with stopping():` SIGINT, SIGTERM and
SIGHUP do so and then raise KeyboardInterrupt or SystemExit in the main
thread, so that the caller's with-blocks remove its folders.

    python3 confined.py probe     whether a sandbox can be made here
"""
import errno
import fcntl
import json
import os
import resource
import select
import signal
import struct
import sys
import termios
import time

# Seconds between two looks at a run's processes: CLOSE_TICK at first,
# twice as long after each look up to TICK, and CLOSE_TICK again while it
# holds more than half its memory limit.
TICK = 0.2
CLOSE_TICK = 0.05


# The keeper: a program of its own (this file run as one), started by _run
# with the run's terminal or pipe as its standard input, output and error.
# It comes first, and starts without the caller's imports below.

def _processes():
    """Every process: (process id, the fields of its stat after its name)."""
    for name in os.listdir("/proc"):
        if name.isdigit():
            fields = _stat(int(name))
            if fields:
                yield int(name), fields


def _stat(pid):
    """The fields of /proc/PID/stat after the process's name, as numbers
    but the state; or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(b")") + 2:].split()
    return [fields[0].decode()] + [int(field) for field in fields[1:]]


def _children(pid, by_parent):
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


def _descendants(pid):
    """The processes below PID, parents before their children."""
    by_parent = None
    if not os.path.exists(f"/proc/{pid}/task/{pid}/children"):
        by_parent = {}
        for child, fields in _processes():
            by_parent.setdefault(fields[1], []).append(child)
    found, at = _children(pid, by_parent), 0
    while at < len(found):
        found += _children(found[at], by_parent)
        at += 1
    return found


PAGE = os.sysconf("SC_PAGE_SIZE")
CLOCK = os.sysconf("SC_CLK_TCK")


def _measure(me, sandbox, leader):
    """Of the processes below the keeper: how many run, the processor
    seconds of those and of those they waited for, and the bytes they
    hold resident.  A sandbox's own two (bwrap and the init of its PID
    namespace) are not counted."""
    count, ticks, pages = 0, 0, 0
    own = set()
    if sandbox:
        own = {leader, *_children(leader, None)}
    for pid in _descendants(me):
        fields = _stat(pid)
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


def _written(folders, most):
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


def _filled(inside, places, size):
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


def _disk(config, leader):
    """The bytes and the files that the run has written in its own places."""
    if config["sandbox"]:
        inside = _children(leader, None)
        return _filled(inside[0], config["places"], config["place_size"]) if inside else (0, 0)
    return _written(config["places"], config["files"])


def _join_own_keyring(libc):
    """A session keyring of the run's own, empty, for the keeper and all it
    starts, in place of the caller's: an error's words, or None.  Where
    keyrings are refused altogether (a container's filter), the run can
    reach none either."""
    import ctypes
    number = {"x86_64": 250, "aarch64": 219}.get(os.uname().machine)
    KEYCTL_JOIN_SESSION_KEYRING = 1
    if number is None:
        return f"keyctl: no system call number known for {os.uname().machine}"
    if libc.syscall(number, KEYCTL_JOIN_SESSION_KEYRING, None) == -1:
        code = ctypes.get_errno()
        if code not in (errno.ENOSYS, errno.EPERM, errno.EACCES):
            return f"keyctl: {os.strerror(code)}"
    return None


def _waited_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _reap(leader, status):
    """Reap every child that has ended: the leader's exit status, as a
    shell tells it, once it has ended."""
    while True:
        try:
            pid, code = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return status
        if pid == 0:
            return status
        if pid == leader:
            status = os.waitstatus_to_exitcode(code)
            status = 128 - status if status < 0 else status


def _kill_below(me, leader, status):
    """Kill every process below the keeper, parents first, until none is
    left; reaping them.  The leader's exit status."""
    give_up = time.monotonic() + 10
    while time.monotonic() < give_up:
        below = _descendants(me)
        for pid in below:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        status = _reap(leader, status)
        if not below:
            break
        time.sleep(0.005)
    return status


def _keep(config):
    import ctypes
    me = os.getpid()
    control, report = config["control"], config["report"]
    for fd in (control, report):
        os.set_inheritable(fd, False)

    def tell(**fields):
        try:
            os.write(report, (json.dumps(fields) + "\n").encode())
        except OSError:
            pass

    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        tell(error=f"prctl: {os.strerror(ctypes.get_errno())}")
        return 1
    refused = _join_own_keyring(libc)
    if refused:
        tell(error=refused)
        return 1
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    reason = []

    def stop(number, frame):
        reason.append("stopped")
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop)
    signal.signal(signal.SIGCHLD, lambda number, frame: None)

    ready_r, ready = os.pipe()
    ready = fcntl.fcntl(ready, fcntl.F_DUPFD_CLOEXEC, 10)
    started = time.monotonic()
    argv = config["argv"]
    actions = [(os.POSIX_SPAWN_DUP2, ready, 3)]
    if config["listing"] is not None:
        # Where the run says what it left behind: descriptor 4.
        os.set_inheritable(config["listing"], False)
        actions.append((os.POSIX_SPAWN_DUP2, config["listing"], 4))
    try:
        leader = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions,
                                 setsigdef=(signal.SIGPIPE, signal.SIGXFSZ), setsigmask=())
    except OSError as error:
        print(f"{argv[0]}: {error.strerror}", file=sys.stderr, flush=True)
        tell(leader=None, final={"status": 127, "limit": None, "cpu": 0.0, "started": False})
        return 0
    os.close(ready)
    if config["listing"] is not None:
        os.close(config["listing"])
    tell(leader=leader)
    # The processor seconds last measured: the times of processes killed
    # in a PID namespace's teardown may never reach the keeper's own.
    status, began, measured, spent, tick = None, False, 0.0, 0.0, CLOSE_TICK / 2
    watched = [control, wake_r, ready_r]
    while status is None and not reason:
        now = time.monotonic()
        if now - started > config["wall"]:
            reason.append("wall")
            break
        if now - measured >= tick:
            measured = now
            count, cpu, memory = _measure(me, config["sandbox"], leader)
            tick = CLOSE_TICK if memory > config["memory"] / 2 else min(TICK, 2 * tick)
            cpu += _waited_cpu()
            spent = max(spent, cpu)
            used, files = _disk(config, leader)
            for name, value in (("cpu", cpu), ("memory", memory), ("processes", count),
                                ("disk", used), ("files", files)):
                if value > config[name]:
                    reason.append(name)
            if reason:
                break
        wait = min(tick - (time.monotonic() - measured), config["wall"] - (now - started))
        try:
            ready_fds = select.select(watched, [], [], max(0.0, wait))[0]
        except InterruptedError:
            ready_fds = []
        if wake_r in ready_fds:
            os.read(wake_r, 4096)
        if ready_r in ready_fds:
            if os.read(ready_r, 16):
                began = True
            else:
                watched.remove(ready_r)
        if control in ready_fds:
            said = os.read(control, 64)
            # The caller's end closed: the caller has gone.
            reason.append("output" if said[:1] == b"o" else "stopped")
        status = _reap(leader, status)
    status = _kill_below(me, leader, status)
    if not began:
        # Told just before the leader ended, or by a leader that is gone.
        began = select.select([ready_r], [], [], 0)[0] and os.read(ready_r, 16) != b""
    limit = reason[0] if reason else None
    if limit is None and status == 128 + signal.SIGXFSZ:
        limit = "file_size"
    unread = None
    if config["typed"]:
        # What was typed at the terminal and is still there to be read.
        unread = struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0" * 4))[0]
    tell(final={"status": status, "limit": limit, "cpu": max(spent, _waited_cpu()),
                "started": bool(began), "unread": unread})
    return 0


if __name__ == "__main__" and sys.argv[1:2] == ["keep"] and len(sys.argv) == 3:
    sys.exit(_keep(json.loads(sys.argv[2])))

# The caller's side.
import contextlib  # noqa: E402
import dataclasses  # noqa: E402
import functools  # noqa: E402
import math  # noqa: E402
import shutil  # noqa: E402
import stat  # noqa: E402
import subprocess  # noqa: E402
import threading  # noqa: E402

KEEPER = os.path.abspath(__file__)

from heapdemo_lab.scratch import folder as folder_of_own  # noqa: E402


def _seconds(value):
    return f"{value:g} s"


def _bytes(value):
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size and value % (size // 16) == 0:
            return f"{value / size:g} {unit}"
    return f"{value} bytes"


# The one line for each limit, from its value.
MESSAGES = {
    "wall": lambda value: f"ran longer than {_seconds(value)}: stopped",
    "cpu": lambda value: f"used more than {_seconds(value)} of processor time: stopped",
    "memory": lambda value: f"held more than {_bytes(value)} of memory: stopped",
    "output": lambda value: f"wrote more than {_bytes(value)} of output: stopped",
    "processes": lambda value: f"ran more than {value} processes at once: stopped",
    "file_size": lambda value: f"wrote a file larger than {_bytes(value)}: stopped",
    "disk": lambda value: f"wrote more than {_bytes(value)} of files: stopped",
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


@dataclasses.dataclass(frozen=True)
class Result:
    """How a run ended: its exit status as a shell tells it, the first
    bytes of what it wrote, how many more it wrote, the limit it passed
    (its name in Limits and its one line), and its seconds and processor
    seconds."""

    status: int
    output: bytes
    left_out: int
    limit: str = None
    message: str = None
    seconds: float = 0.0
    cpu: float = 0.0
    # With apart: what it wrote to standard error.  With typed: how many
    # of the bytes typed were still unread at its end.  With left_behind:
    # what it left in its own places, each (place, name); None where that
    # could not be seen.
    errors: bytes = b""
    unread: int = None
    left: tuple = None


class Stopped(Exception):
    """The run was ended by stop_all(), or was not started after it."""


class CannotRun(Exception):
    """The command did not start: what was said, in one line (such as what
    bwrap said when it could not make the sandbox)."""


# Seconds the caller waits for a keeper past its run's wall limit before
# it kills the keeper itself.
GRACE = 5.0
# The environment of every run, made from nothing: these, its HOME and
# TMPDIR, and what its caller gives; never the caller's own.
ENVIRONMENT = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
# Bytes over the disk limit that a place of a sandbox holds: a run that
# fills it is past the limit, and is stopped.
OVER_DISK = 1 << 20
# The shell line between setsid and the command: it tells the keeper that
# the command is about to start (through descriptor 3, which it then
# closes), and gives the command /dev/null for its input.  At a terminal
# setsid --ctty needs the terminal as its standard input, to make it the
# controlling terminal.
STARTING = 'echo >&3; exec "$@" </dev/null 3>&-'
# And with what is typed at the terminal left as the command's input.
STARTING_TYPED = 'echo >&3; exec "$@" 3>&-'
# The command, then what it left in its places (HOME, TMPDIR and $1, if
# given), on descriptor 4, which the command itself is not given.
LISTING = ('shm=$1; shift; "$@" 4>&-; status=$?; '
           'find "$HOME" "$TMPDIR" $shm -mindepth 1 -maxdepth 1 -print0 >&4 2>/dev/null; '
           'exit $status')

_runs = {}
_stopping = threading.Event()


def stop_all():
    """End every confined run of this process at once; each run() then
    raises Stopped, as does any run() called after this."""
    _stopping.set()
    for running in list(_runs.values()):
        running.stop()


@contextlib.contextmanager
def stopping(signals=(signal.SIGINT, signal.SIGTERM, signal.SIGHUP)):
    """Within it (in the main thread), each of SIGNALS stops every run at
    once and raises KeyboardInterrupt for SIGINT, or SystemExit(128 + N)."""
    def handler(number, frame):
        stop_all()
        if number == signal.SIGINT:
            raise KeyboardInterrupt
        raise SystemExit(128 + number)
    _stopping.clear()
    before = {number: signal.signal(number, handler) for number in signals}
    try:
        yield
    finally:
        for number, old in before.items():
            signal.signal(number, old)


class _Running:
    """A run's keeper, the caller's end of its control pipe, and the
    leader it reported."""

    def __init__(self, keeper, control):
        self.keeper, self.control = keeper, control
        self.leader, self.killed = None, False

    def stop(self, why=b"s"):
        try:
            os.write(self.control, why)
        except OSError:
            pass

    def heard(self, lines):
        if self.leader is None and b"\n" in lines:
            with contextlib.suppress(ValueError, AttributeError):
                self.leader = json.loads(lines.split(b"\n", 1)[0]).get("leader")

    def kill(self):
        """The keeper did not end: kill it, and what is left in its
        session and in its command's."""
        self.killed = True
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.keeper.pid, signal.SIGKILL)
        self.keeper.wait()
        sessions = {self.keeper.pid, self.leader}
        for _ in range(10):
            found = [pid for pid, fields in _processes() if fields[3] in sessions]
            if not found:
                break
            for pid in found:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.05)


def _places(own, sandbox):
    """The run's own places, as it sees them: its HOME, its TMPDIR, and, in a
    sandbox, its /dev/shm."""
    if sandbox:
        return {"home": os.path.join(own, "home"), "tmp": "/tmp", "shm": "/dev/shm"}
    return {"home": os.path.join(own, "home"), "tmp": os.path.join(own, "tmp")}


def _environment(env, own, sandbox):
    places = _places(own, sandbox)
    return {**ENVIRONMENT, **(env or {}), "HOME": places["home"], "TMPDIR": places["tmp"]}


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


def _sandbox(own, cwd, readable, writable, limits):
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
    size = str(limits.disk + OVER_DISK)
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


def _within(path, folders):
    return any(path == folder or path.startswith(folder.rstrip("/") + "/") for folder in folders)


def _command(argv, limits, terminal, sandbox, own, cwd, readable, writable, typed,
             left_behind):
    soft = math.ceil(limits.cpu) + 1
    wrapped = ["prlimit", f"--cpu={soft}:{soft + 1}", "--core=0",
               f"--fsize={limits.file_size}"]
    if sandbox:
        # Tasks, threads included, counted in the sandbox's own user
        # namespace; the keeper counts processes.
        wrapped.append(f"--nproc={16 * limits.processes}")
    wrapped += ["--", "setsid"] + (["--ctty"] if terminal else [])
    wrapped += ["sh", "-c", STARTING_TYPED if typed else STARTING, "sh"]
    if left_behind:
        wrapped += ["sh", "-c", LISTING, "sh", _places(own, sandbox).get("shm", "")]
    wrapped += argv
    if sandbox:
        wrapped = _sandbox(own, cwd, readable, writable, limits) + wrapped
    return wrapped


def run(argv, *, cwd=None, env=None, terminal=False, limits=LIMITS, sandbox=False,
        readable=(), writable=(), scratch=None, apart=False, into=None, typed=None,
        left_behind=False):
    """Run ARGV confined, as the module's description says: its Result."""
    if _stopping.is_set():
        raise Stopped("stopped before it started")
    size = (24, 80) if terminal is True else terminal
    with folder_of_own("confined.", scratch) as own:
        for name in ("tmp", "home", "shm"):
            os.mkdir(os.path.join(own, name), 0o700)
        cwd = os.path.abspath(cwd or os.path.join(own, "home"))
        if sandbox and cwd != "/" and not _within(os.path.realpath(cwd), ["/usr", "/etc", own] + [
                os.path.realpath(path) for path in (*readable, *writable)]):
            raise ValueError(f"{cwd} is neither readable nor writable in the sandbox")
        command = _command(argv, limits, size, sandbox, own, cwd, readable, writable,
                           typed is not None, left_behind)
        config = {"argv": command, "wall": limits.wall, "cpu": limits.cpu,
                  "memory": limits.memory, "processes": limits.processes,
                  "disk": limits.disk, "files": limits.files, "sandbox": sandbox,
                  "places": (["/tmp", "/dev/shm", own] if sandbox else
                             [os.path.join(own, name) for name in ("home", "tmp", "shm")]),
                  "place_size": limits.disk + OVER_DISK, "typed": typed is not None}
        result = _run(config, cwd, _environment(env, own, sandbox), size, limits,
                      apart or into is not None, into, typed, left_behind)
        if result.left is not None:
            bound = [own] + [os.path.realpath(path) for path in (*readable, *writable)]
            result = dataclasses.replace(result, left=_left(result.left, own, sandbox, bound))
        return result


def _left(listed, own, sandbox, bound):
    """What the run left behind, from what its listing said: (place, name)
    for each, but the folders that it was given."""
    places = _places(own, sandbox)
    left = []
    for path in listed.split(b"\0"):
        path = os.fsdecode(path)
        if not path or any(folder == path or folder.startswith(path.rstrip("/") + "/")
                           for folder in bound):
            continue
        place = next((name for name, top in places.items()
                      if os.path.dirname(path) == top), None)
        left.append((place, os.path.basename(path)))
    return tuple(left)


def _run(config, cwd, env, size, limits, apart, into, typed, left_behind):
    control_r, control_w = os.pipe()
    report_r, report_w = os.pipe()
    os.set_blocking(control_w, False)
    opened = [control_r, control_w, report_r, report_w]
    # The caller's end of each stream that the run writes, by name; the
    # run's ends are closed here once the keeper has them.
    readers, sides = {}, []
    try:
        if size:
            reader, side = os.openpty()
            opened += [reader, side]
            fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", *size, 0, 0))
            if typed is not None:
                # Typed ahead, and not echoed: what the command does not
                # read stays there to be counted.
                attributes = termios.tcgetattr(side)
                attributes[3] &= ~termios.ECHO
                termios.tcsetattr(side, termios.TCSANOW, attributes)
                os.write(reader, typed)
            stdio = {"stdin": side, "stdout": side, "stderr": side}
            readers["output"], sides = reader, [side]
        else:
            reader, side = os.pipe()
            opened += [reader, side]
            stdio = {"stdin": subprocess.DEVNULL, "stdout": side, "stderr": side}
            readers["output"], sides = reader, [side]
            if apart:
                errors, errors_side = os.pipe()
                opened += [errors, errors_side]
                stdio["stderr"] = errors_side
                readers["errors"] = errors
                sides.append(errors_side)
            if into is not None:
                stdio["stdout"] = into
        passed = [control_r, report_w]
        config.update(control=control_r, report=report_w, listing=None)
        if left_behind:
            listing, listing_side = os.pipe()
            opened += [listing, listing_side]
            readers["left"] = listing
            sides.append(listing_side)
            passed.append(listing_side)
            config["listing"] = listing_side
        started = time.monotonic()
        keeper = subprocess.Popen(
            [sys.executable, "-I", "-S", KEEPER, "keep", json.dumps(config)], cwd=cwd, env=env,
            pass_fds=passed, start_new_session=True, **stdio)
        for fd in {*sides, control_r, report_w}:
            os.close(fd)
            opened.remove(fd)
        if into is not None:
            # The run's standard output is the caller's file: nothing to read.
            os.close(readers.pop("output"))
            opened.remove(reader)
        running = _Running(keeper, control_w)
        _runs[id(running)] = running
        try:
            if _stopping.is_set():
                running.stop()
            kept, total, report = _read(readers, report_r, running, limits, started)
        finally:
            if keeper.poll() is None:
                running.stop()
                try:
                    keeper.wait(GRACE)
                except subprocess.TimeoutExpired:
                    running.kill()
            del _runs[id(running)]
    finally:
        for fd in opened:
            os.close(fd)
    seconds = time.monotonic() - started
    final = report.get("final")
    if final is None and running.killed:
        final = {"status": 128 + signal.SIGKILL, "limit": "wall", "cpu": 0.0, "started": True}
    if final is None:
        raise RuntimeError(f"confined: its keeper ended without its report: "
                           f"{report.get('error') or keeper.returncode}")
    if final["limit"] == "stopped":
        raise Stopped(f"stopped after {seconds:.1f} s")
    output, errors = bytes(kept.get("output", b"")), bytes(kept.get("errors", b""))
    if not final["started"]:
        said = (errors or output).decode("utf-8", "backslashreplace").strip().splitlines()
        raise CannotRun(said[0] if said else f"exit status {final['status']}")
    limit = final["limit"]
    return Result(final["status"], output, total - sum(map(len, kept.values())), limit,
                  limits.message(limit) if limit else None, seconds, final["cpu"],
                  errors=errors, unread=final.get("unread"),
                  left=bytes(kept["left"]) if "left" in kept and not limit else None)


# Bytes of the keeper's reports read at most.
REPORTS = 1 << 16


def _read(readers, report_r, running, limits, started):
    """What the run writes into READERS (by name, the caller's ends of its
    streams), up to its limit in all, until every writer has closed (the
    keeper last), and the keeper's reports, one JSON object a line (its
    leader's process id first, then how the run ended): what was kept of
    each stream, how much was read in all, and the reports."""
    kept = {name: bytearray() for name in readers}
    named = {fd: name for name, fd in readers.items()}
    total, lines = 0, bytearray()
    # Past the wall limit and a grace, the keeper is killed; past one more
    # grace, what still holds the output open is left.
    deadline = started + limits.wall + GRACE
    watched = [*readers.values(), report_r]
    while watched:
        left = deadline - time.monotonic()
        if left <= 0:
            if running.killed:
                break
            running.kill()
            deadline = time.monotonic() + GRACE
            continue
        for fd in select.select(watched, [], [], min(left, 1.0))[0]:
            try:
                chunk = os.read(fd, 65536)
            except OSError as error:
                # A terminal whose last writer has closed it.
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                watched.remove(fd)
                if fd == report_r and b'"final"' not in lines and not running.killed:
                    # The keeper ended without its last word: what it
                    # started may still hold the output open.
                    running.kill()
            elif fd == report_r:
                lines += chunk[:max(0, REPORTS - len(lines))]
                running.heard(lines)
            else:
                if total <= limits.output < total + len(chunk):
                    running.stop(b"o")
                stream = kept[named[fd]]
                stream += chunk[:max(0, limits.output - sum(map(len, kept.values())))]
                total += len(chunk)
    running.keeper.wait()
    report = {}
    for line in lines.decode("utf-8", "replace").splitlines():
        with contextlib.suppress(ValueError):
            found = json.loads(line)
            if isinstance(found, dict):
                report.update(found)
    return kept, total, report


# What each cause of a sandbox refused needs.
IN_A_CHROOT = ("enter the root as a container does, with pivot_root (unshare --mount --fork, the "
               "root bound on itself, pivot_root, the old root unmounted), not with chroot")


def _fix(cause):
    def number(path):
        try:
            with open(path) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None
    if _chrooted():
        return f"the kernel makes no user namespace for a process in a chroot: {IN_A_CHROOT}"
    if number("/proc/sys/user/max_user_namespaces") == 0:
        return "user namespaces are off: as root, sysctl -w user.max_user_namespaces=10000"
    if number("/proc/sys/kernel/unprivileged_userns_clone") == 0:
        return "as root, sysctl -w kernel.unprivileged_userns_clone=1"
    if number("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == 1:
        return ("AppArmor refuses user namespaces to programs without a profile that allows "
                "them: give bwrap one, or, as root, "
                "sysctl -w kernel.apparmor_restrict_unprivileged_userns=0")
    if "proc" in cause:
        return ("this container hides parts of /proc, so no /proc of a PID namespace's own can "
                "be mounted: start the container with /proc unmasked")
    try:
        with open("/proc/self/status") as f:
            filtered = "\nSeccomp:\t2\n" in f.read()
    except OSError:
        filtered = False
    if filtered:
        return ("a seccomp filter is set on this process, as a container sets one: start the "
                "container with a filter that allows new namespaces")
    if "namespace" in cause:
        return (f"the kernel refuses a user namespace here: in a chroot it always does "
                f"({IN_A_CHROOT}); else a container's or a security module's rules do")
    return None


def _root_mount(mountinfo):
    """The mount that a process sees at /, by its mount ID, or None."""
    found = None
    try:
        with open(mountinfo) as f:
            for line in f:
                fields = line.split()
                if fields[4] == "/":
                    found = fields[0]
    except OSError:
        return None
    return found


def _chrooted():
    """Whether this process's root is not its mount namespace's, where
    that can be told: no mount is seen at / (a chroot into a folder), or,
    where process 1 shares this mount namespace, another mount than its
    own is (a chroot into a mount point)."""
    mine = _root_mount("/proc/self/mountinfo")
    if mine is None:
        return True
    try:
        shared = os.readlink("/proc/1/ns/mnt") == os.readlink("/proc/self/ns/mnt")
    except OSError:
        return False
    return shared and _root_mount("/proc/1/mountinfo") not in (None, mine)


@dataclasses.dataclass(frozen=True)
class Probe:
    """Whether a sandbox can be made here; if not, why, in one line, and
    what would let one be made, if that is known."""

    works: bool
    cause: str = None
    fix: str = None


@functools.lru_cache(maxsize=None)
def probe():
    """Whether a sandbox can be made here: a Probe, found once."""
    for tool, package in (("bwrap", "bubblewrap"), ("prlimit", "util-linux"),
                          ("setsid", "util-linux")):
        if shutil.which(tool) is None:
            return Probe(False, f"{tool} is not installed", f"apt install {package}")
    try:
        result = run(["true"], sandbox=True, limits=Limits(wall=20))
    except CannotRun as error:
        return Probe(False, str(error), _fix(str(error)))
    if result.status != 0:
        return Probe(False, f"true ended with exit status {result.status} in the sandbox"
                     + (f" ({result.message})" if result.message else ""), None)
    return Probe(True)


def main(argv):
    if argv[1:] == ["probe"]:
        found = probe()
        if found.works:
            print("sandbox: works")
            return 0
        print(f"sandbox: none: {found.cause}")
        if found.fix:
            print(f"fix: {found.fix}")
        return 1
    raise SystemExit(__doc__.rsplit("\n\n", 1)[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
