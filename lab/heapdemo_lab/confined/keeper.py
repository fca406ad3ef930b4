"""The keeper of a confined run: a program of its own, started by the
caller (running.py) with the run's terminal or pipes as its standard input,
output and error, and its configuration as one JSON argument.  It starts
the command, in a session keyring of its own; watches its processes (it is
their subreaper, so a daemon that leaves its parent stays below it) and
what they write in their places; and, when a limit is passed, the caller
says stop, or the command has ended, kills every process left below it,
and reports, one JSON object a line: its leader's process id, then how the
run ended.

    python3 -I -S -B keeper.py keep CONFIG
"""

import errno
import fcntl
import importlib.util
import json
import os
import resource
import select
import signal
import struct
import sys
import termios
import time

# The measures, beside this file: it runs without the package on its path.
_spec = importlib.util.spec_from_file_location(
    "limits", os.path.join(os.path.dirname(os.path.abspath(__file__)), "limits.py"))
measures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(measures)

# Seconds between two looks at a run's processes: CLOSE_TICK at first,
# twice as long after each look up to TICK, and CLOSE_TICK again while it
# holds more than half its memory limit.
TICK = 0.2
CLOSE_TICK = 0.05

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
        below = measures.descendants(me)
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
    # Where the run says, once the command has ended, what it left behind
    # and what its places hold: the caller's pipes, at the numbers given.
    for number, fd in config["descriptors"].items():
        os.set_inheritable(fd, False)
        actions.append((os.POSIX_SPAWN_DUP2, fd, int(number)))
    try:
        leader = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions,
                                 setsigdef=(signal.SIGPIPE, signal.SIGXFSZ), setsigmask=())
    except OSError as error:
        print(f"{argv[0]}: {error.strerror}", file=sys.stderr, flush=True)
        tell(leader=None, final={"status": 127, "limit": None, "cpu": 0.0, "started": False})
        return 0
    os.close(ready)
    for fd in config["descriptors"].values():
        os.close(fd)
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
            count, cpu, memory = measures.measure(me, config["sandbox"], leader)
            tick = CLOSE_TICK if memory > config["memory"] / 2 else min(TICK, 2 * tick)
            cpu += _waited_cpu()
            spent = max(spent, cpu)
            used, files = measures.disk(config, leader)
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
    # The kernel's own limits behind the keeper's: a file past its size,
    # and processor time past a little more than the run's.
    if limit is None and status == 128 + signal.SIGXFSZ:
        limit = "file_size"
    if limit is None and status == 128 + signal.SIGXCPU:
        limit = "cpu"
    unread = None
    if config["typed"]:
        # What was typed at the terminal and is still there to be read.
        unread = struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0" * 4))[0]
    tell(final={"status": status, "limit": limit, "cpu": max(spent, _waited_cpu()),
                "started": bool(began), "unread": unread})
    return 0



if __name__ == "__main__" and sys.argv[1:2] == ["keep"] and len(sys.argv) == 3:
    sys.exit(_keep(json.loads(sys.argv[2])))
