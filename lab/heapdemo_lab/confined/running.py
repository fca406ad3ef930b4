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
  (rows, columns), a pseudo-terminal of that size (terminal.SIZE for True) is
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
A keeper process (keeper.py, a program of its own) starts the command,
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
READABLE read-only and WRITABLE read-write; its /tmp, /dev/shm and home
are file systems of its own, of bounded size, that go with it.  Debuggers
and tracers still trace their children there.  (sandbox.py)

stop_all() ends every running confined run of this process at once, with
all its processes, and makes each run() raise Stopped; it may be called
from a signal handler.  Within `with stopping():` SIGINT, SIGTERM and
SIGHUP do so and then raise KeyboardInterrupt or SystemExit in the main
thread, so that the caller's with-blocks remove its folders.
"""

import contextlib
import dataclasses
import errno
import fcntl
import json
import math
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

from heapdemo_lab.confined import limits as measures
from heapdemo_lab.confined.limits import LIMITS, place_size
from heapdemo_lab.confined.sandbox import bwrap_options, within
from heapdemo_lab.scratch import folder as folder_of_own
from heapdemo_lab.terminal import SIZE

KEEPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keeper.py")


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
# In a sandbox, the command, then what its places hold, on descriptor 5,
# which the command is not given: its places go with the sandbox, before
# the keeper's next look, so that a run that filled them and ended at once
# is told all the same.
USAGE = ('"$@" 5>&-; status=$?; '
         'stat -f -c "%b %f %S %c %d" /tmp /dev/shm "$HOME" >&5 2>/dev/null; exit $status')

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
            found = [pid for pid, fields in measures.processes() if fields[3] in sessions]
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
    if sandbox:
        wrapped += ["sh", "-c", USAGE, "sh"]
    if left_behind:
        wrapped += ["sh", "-c", LISTING, "sh", _places(own, sandbox).get("shm", "")]
    wrapped += argv
    if sandbox:
        wrapped = bwrap_options(own, cwd, readable, writable, limits) + wrapped
    return wrapped


def run(argv, *, cwd=None, env=None, terminal=False, limits=LIMITS, sandbox=False,
        readable=(), writable=(), scratch=None, apart=False, into=None, typed=None,
        left_behind=False):
    """Run ARGV confined, as the module's description says: its Result."""
    if _stopping.is_set():
        raise Stopped("stopped before it started")
    size = SIZE if terminal is True else terminal
    with folder_of_own("confined.", scratch) as own:
        for name in ("tmp", "home", "shm"):
            os.mkdir(os.path.join(own, name), 0o700)
        cwd = os.path.abspath(cwd or os.path.join(own, "home"))
        if sandbox and cwd != "/" and not within(os.path.realpath(cwd), ["/usr", "/etc", own] + [
                os.path.realpath(path) for path in (*readable, *writable)]):
            raise ValueError(f"{cwd} is neither readable nor writable in the sandbox")
        command = _command(argv, limits, size, sandbox, own, cwd, readable, writable,
                           typed is not None, left_behind)
        config = {"argv": command, "wall": limits.wall, "cpu": limits.cpu,
                  "memory": limits.memory, "processes": limits.processes,
                  "disk": limits.disk, "files": limits.files, "sandbox": sandbox,
                  "places": (["/tmp", "/dev/shm", own] if sandbox else
                             [os.path.join(own, name) for name in ("home", "tmp", "shm")]),
                  "place_size": place_size(limits), "typed": typed is not None}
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
        config.update(control=control_r, report=report_w, descriptors={})
        for name, number, wanted in (("left", 4, left_behind), ("usage", 5, config["sandbox"])):
            if wanted:
                ours, theirs = os.pipe()
                opened += [ours, theirs]
                readers[name] = ours
                sides.append(theirs)
                passed.append(theirs)
                config["descriptors"][str(number)] = theirs
        started = time.monotonic()
        keeper = subprocess.Popen(
            [sys.executable, "-I", "-S", "-B", KEEPER, "keep", json.dumps(config)], cwd=cwd, env=env,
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
    limit = final["limit"] or _past_in_places(bytes(kept.get("usage", b"")), limits)
    return Result(final["status"], output, total - sum(map(len, kept.values())), limit,
                  limits.message(limit) if limit else None, seconds, final["cpu"],
                  errors=errors, unread=final.get("unread"),
                  left=bytes(kept["left"]) if "left" in kept and not limit else None)


def _past_in_places(usage, limits):
    """The limit of the run's places that what they held at its end, as
    USAGE says it (a line a place: its blocks, those free, their size, its
    files, those free), is past; None for none."""
    used = files = 0
    for line in usage.decode("ascii", "replace").splitlines():
        try:
            blocks, free, size, inodes, inodes_free = map(int, line.split())
        except ValueError:
            continue
        used += (blocks - free) * size
        # Its own top folder is not counted.
        files += inodes - inodes_free - 1
    if used > limits.disk:
        return "disk"
    return "files" if files > limits.files else None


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


