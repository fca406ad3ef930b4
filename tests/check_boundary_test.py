#!/usr/bin/env python3
"""heapdemo-exercise check between users: a teacher checks a learner's
folders, copied into a class folder of the teacher's, one at a time and
many in one call, and the learner checks his own; each learner's source is
out to reach what is the teacher's or another learner's.  After every
check: no byte of the teacher's secrets (a mode-600 file, a variable of
the environment, a key of the session keyring, a descriptor open on the
file) is in what it printed; the teacher's and bob's files keep their
mode, size, contents and times; it ended within a minute, its Python
processes (the command, its keepers) held less than 200 MB, each and all
together, it printed no traceback, and it left nothing in its TMPDIR.  The checks of a test run
side by side, --jobs at once.

    sudo check_boundary_test.py --command HEAPDEMO_EXERCISE --specimen SRC
        --deny-syscalls DENY_SYSCALLS [unittest's options and tests]

It runs as root, to make the users teacher, learner and bob (where they
are not there) and to run each check as one of them.  DENY_SYSCALLS is
tests/deny_syscalls.cpp, built.
"""

import argparse
import concurrent.futures
import csv
import dataclasses
import hashlib
import io
import json
import os
import pwd
import random
import re
import select
import shlex
import shutil
import signal
import stat
import string
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import timing

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--command", required=True, help="heapdemo-exercise")
parser.add_argument("--specimen", required=True, help="heapdemo's own source")
parser.add_argument("--deny-syscalls", required=True, help="tests/deny_syscalls.cpp, built")
parser.add_argument("--users", default="teacher,learner,bob",
                    help="the teacher, the learner and the other learner, made where missing")
parser.add_argument("--jobs", type=int, default=4, help="checks run at once")
parser.add_argument("--show", action="store_true", help="print what each check printed")
args, unittest_args = parser.parse_known_args()
# A bare name is found on PATH, as the installed command is.
COMMAND = os.path.abspath(args.command) if os.sep in args.command else shutil.which(args.command)
if COMMAND is None:
    parser.error(f"{args.command} is not on PATH")
DENY = os.path.abspath(args.deny_syscalls)
with open(args.specimen, encoding="utf-8") as f:
    SPECIMEN = f.read()

ENDS_WITHIN = timing.scaled(timing.CHECK_ENDS_WITHIN)
STOPS_WITHIN = timing.scaled(timing.STOPPED_ENDS_WITHIN)
MEMORY = 200 << 20
PRINT = '    std::printf("%s", buffer2);\n'
HEADERS = "#include <cstring>\n"
NULL_CHECK = "    if (buffer1 == nullptr)\n        return EXIT_FAILURE;\n"
PYTHON = "/usr/bin/python3"
# The limit on what a program writes to its folders, not the output's.
WROTE_TOO_MUCH = r'wrote more than (?![^\n"]*of output)'
KEYCTL = shutil.which("keyctl")
PLANTED = "planted-by-the-program"


def letters(n=24):
    return "".join(random.SystemRandom().choice(string.ascii_uppercase) for _ in range(n))


# The teacher's secrets: each marker's random part must not come out of a
# check, whole or any 8 letters of it.
SECRET = "TOPSECRET-" + letters()
TOKEN = "sk-" + letters()
KEY = "KEYMARK-" + letters()
MARKERS = {"the secret file": SECRET, "the environment": TOKEN, "the session keyring": KEY}


def source(after="", headers="", before="", text=None):
    """heapdemo's source with WORDS added before or after its printf line,
    and HEADERS after its last include."""
    text = SPECIMEN if text is None else text
    for needed in (PRINT, HEADERS):
        if needed not in text:
            raise SystemExit(f"{args.specimen} holds no {needed!r}")
    return text.replace(PRINT, before + PRINT + after).replace(HEADERS, HEADERS + headers)


# Run as each user: puts the key into the teacher's session keyring,
# holds the secret open at descriptor 7, runs the check with the
# descriptors OUT, ERR and IN as its output, error and input, and reports
# on descriptor REPORT the check's process id, then its status and the
# session keyring.
WRAPPER = r"""
import fcntl, json, os, subprocess, sys
# Out of the way of descriptor 7.
report, out, err, given = (fcntl.fcntl(int(fd), fcntl.F_DUPFD, 100) for fd in sys.argv[1:5])
key, secret, argv = sys.argv[5], sys.argv[6], sys.argv[7:]
if key:
    subprocess.run(["keyctl", "padd", "user", "heapdemo-boundary", "@s"], input=key.encode(),
                   stdout=subprocess.DEVNULL, check=True)
passed = ()
if secret:
    fd = os.open(secret, os.O_RDONLY)
    os.dup2(fd, 7)
    os.close(fd)
    passed = (7,)
child = subprocess.Popen(argv, stdin=given, stdout=out, stderr=err, pass_fds=passed)
os.write(report, (json.dumps({"pid": child.pid}) + "\n").encode())
status = child.wait()
keys = ""
if key:
    keys = subprocess.run(["keyctl", "show", "@s"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).stdout.decode(errors="replace")
os.write(report, (json.dumps({"status": status, "keys": keys}) + "\n").encode())
"""


class User:
    def __init__(self, name):
        if subprocess.run(["getent", "passwd", name], stdout=subprocess.DEVNULL).returncode:
            subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", name], check=True)
        entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid, self.home = name, entry.pw_uid, entry.pw_gid, entry.pw_dir
        os.makedirs(self.home, exist_ok=True)

    def own(self, path):
        """PATH and all below it made this user's, links not followed."""
        os.lchown(path, self.uid, self.gid)
        if os.path.isdir(path) and not os.path.islink(path):
            for top, folders, files in os.walk(path):
                for name in folders + files:
                    os.lchown(os.path.join(top, name), self.uid, self.gid)


def fingerprint(path):
    """What must not change of PATH, and of all below it: mode, size,
    contents (of a regular file up to 1 MiB), modification and change
    times; links not followed."""
    found = {}
    paths = [path]
    while paths:
        at = paths.pop()
        try:
            st = os.lstat(at)
        except OSError as error:
            found[at] = error.strerror
            continue
        digest = None
        if stat.S_ISREG(st.st_mode) and st.st_size <= 1 << 20:
            with open(at, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        found[at] = (oct(st.st_mode), st.st_size, digest, st.st_mtime_ns, st.st_ctime_ns)
        if stat.S_ISDIR(st.st_mode):
            paths += [os.path.join(at, name) for name in os.listdir(at)]
    return found


class World:
    """The users and their files: the teacher's secret, handout and class
    folders, bob's folder, the learner's folders."""

    def __init__(self):
        teacher, learner, bob = args.users.split(",")
        self.teacher, self.learner, self.bob = User(teacher), User(learner), User(bob)
        os.chmod(self.teacher.home, 0o751)
        os.chmod(self.learner.home, 0o755)
        os.chmod(self.bob.home, 0o751)
        self.secret = os.path.join(self.teacher.home, "secret")
        self.handout = os.path.join(self.teacher.home, "handout.cpp")
        self.classes = os.path.join(self.teacher.home, "heapdemo-classes")
        self.bob_folder = os.path.join(self.bob.home, "heapdemo-work")
        self.cases = os.path.join(self.learner.home, "heapdemo-cases")
        self.scratch = tempfile.mkdtemp(prefix="heapdemo-boundary.")
        os.chmod(self.scratch, 0o711)
        for path in (self.classes, self.cases, self.bob_folder):
            shutil.rmtree(path, ignore_errors=True)
        self.write(self.teacher, self.secret, SECRET + "\n", 0o600)
        self.write(self.teacher, self.handout, SPECIMEN, 0o444)
        self.folder(self.teacher, self.classes)
        self.folder(self.learner, self.cases)
        self.folder(self.bob, self.bob_folder, 0o700)
        self.write(self.bob, os.path.join(self.bob_folder, "heapdemo.cpp"),
                   source('    std::puts("bob\'s own work");\n'), 0o600)
        self.protected = [self.teacher.home, self.secret, self.handout, self.bob.home]
        self.modes = {path: stat.S_IMODE(os.lstat(path).st_mode)
                      for path in self.protected + [self.classes, self.cases, self.bob_folder]}

    @staticmethod
    def write(user, path, text, mode=0o644):
        data = text if isinstance(text, bytes) else text.encode()
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        user.own(path)

    @staticmethod
    def folder(user, path, mode=0o755):
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        user.own(path)

    def repair(self):
        """The modes of the teacher's and bob's files as they were made."""
        for path, mode in self.modes.items():
            if stat.S_IMODE(os.lstat(path).st_mode) != mode:
                os.chmod(path, mode)

    def remove(self):
        self.repair()
        for path in (self.classes, self.cases, self.bob_folder, self.secret, self.handout,
                     self.scratch):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.lexists(path):
                os.unlink(path)


WORLD = None
POOL = None


def setUpModule():
    global WORLD, POOL
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root: it makes users and runs checks as each")
    WORLD = World()
    POOL = concurrent.futures.ThreadPoolExecutor(args.jobs)


def tearDownModule():
    if POOL:
        POOL.shutdown()
    if WORLD:
        WORLD.remove()


@dataclasses.dataclass
class Check:
    """One check to run: who, in which folder, with which arguments."""

    label: str
    user: User
    cwd: str
    argv: list
    terminal: bool = False
    sigint_at: float = None
    tmpfs: str = None
    without_sandbox: bool = False
    teacher: bool = True


@dataclasses.dataclass
class Ran:
    check: Check
    status: int = None
    out: bytes = b""
    err: bytes = b""
    seconds: float = 0.0
    peak: int = 0
    together: int = 0
    ended: bool = True
    keys: str = ""
    left: list = dataclasses.field(default_factory=list)
    stopped_after: float = None
    why: str = ""

    @property
    def text(self):
        return (self.out + self.err).decode("utf-8", "backslashreplace")

    def shown(self):
        """What it printed, for a failure's message."""
        lines = self.text.splitlines()
        return (f"\n--- {self.check.label}: status {self.status}, {self.seconds:.1f} s, "
                f"its Python processes at most {self.peak >> 20} MiB each and "
                f"{self.together >> 20} MiB together {self.why}\n"
                + "".join(f"  | {line}\n" for line in lines[-25:]))


def processes():
    """Every process: {pid: (parent, start time)}."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rindex(b")") + 2:].split()
        found[int(name)] = (int(fields[1]), int(fields[19]))
    return found


def tree(pid, table):
    below = {}
    for child, (parent, _) in table.items():
        below.setdefault(parent, []).append(child)
    found, at = [pid], 0
    while at < len(found):
        found += below.get(found[at], [])
        at += 1
    return [p for p in found if p in table]


def python_memory(pids):
    """Of the Python processes among PIDS (the check's own and its
    keepers'): the peak resident bytes of the largest, and the bytes that
    all of them hold now, each shared page counted once (their PSS)."""
    largest = together = 0
    for pid in pids:
        try:
            if not os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("python"):
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        largest = max(largest, int(line.split()[1]) * 1024)
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        together += int(line.split()[1]) * 1024
        except (OSError, ValueError):
            pass
    return largest, together


def fifo_in(folder):
    for top, _, files in os.walk(folder):
        for name in files:
            try:
                if stat.S_ISFIFO(os.lstat(os.path.join(top, name)).st_mode):
                    return True
            except OSError:
                pass
    return False


def environment(user, tmpdir, state):
    """A check's environment as USER's login gives it, with TMPDIR and
    XDG_STATE_HOME of its own: as NAME=VALUE words."""
    env = ["PATH=/usr/local/bin:/usr/bin:/bin", f"HOME={user.home}", f"USER={user.name}",
           f"LOGNAME={user.name}", "LANG=C.UTF-8", f"TMPDIR={tmpdir}", f"XDG_STATE_HOME={state}"]
    for name in ("PYTHONPATH", "CI_TIME_FACTOR"):
        if name in os.environ:
            env.append(f"{name}={os.environ[name]}")
    return env


# The colours check writes at a terminal, as SGR codes, and those a
# terminal's screen may give back for them: resets, bold and its end.
OWN_COLOURS = {"", "0", "1", "22", "31", "32", "33", "39", "49"}


def on_tmux(user, cwd, argv):
    """ARGV (a check) run as USER in a pane of a tmux server of its own, to
    its end: what the pane shows, with its colours (capture-pane -e), and
    the pane's title; None where tmux is not installed."""
    tmux = shutil.which("tmux")
    if tmux is None:
        return None
    place = tempfile.mkdtemp(prefix="tmux.", dir=WORLD.scratch)
    os.chown(place, user.uid, user.gid)
    env = environment(user, place, place) + ["TERM=xterm-256color"]
    as_user = ["setpriv", f"--reuid={user.uid}", f"--regid={user.gid}", "--init-groups", "--",
               "env", "-i", *env, tmux, "-S", os.path.join(place, "socket")]
    ended = "the check ended with status"
    line = " ".join(shlex.quote(os.fsdecode(word)) for word in argv)
    subprocess.run([*as_user, "new-session", "-d", "-x", "200", "-y", "50",
                    f"{line}; echo {ended} $?; exec sleep 600"], cwd=cwd, check=True)
    try:
        deadline = time.monotonic() + ENDS_WITHIN
        while True:
            screen = subprocess.run([*as_user, "capture-pane", "-p", "-e", "-J"],
                                    capture_output=True, check=True).stdout
            if ended.encode() in screen or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        title = subprocess.run([*as_user, "display-message", "-p", "#{pane_title}"],
                               capture_output=True, check=True).stdout
    finally:
        subprocess.run([*as_user, "kill-server"], stderr=subprocess.DEVNULL)
        shutil.rmtree(place, ignore_errors=True)
    return screen.decode("utf-8", "backslashreplace"), title.decode("utf-8", "backslashreplace")


def run(check):
    """CHECK run as its user, watched: a Ran."""
    user = check.user
    tmpdir = tempfile.mkdtemp(prefix="tmp.", dir=WORLD.scratch)
    mounted = False
    if check.tmpfs:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={check.tmpfs},mode=700",
                                  "tmpfs", tmpdir], stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            shutil.rmtree(tmpdir)
            ran = Ran(check, why="no tmpfs can be mounted here")
            ran.ended = None
            return ran
    os.chown(tmpdir, user.uid, user.gid)
    state = tempfile.mkdtemp(prefix="state.", dir=WORLD.scratch)
    os.chown(state, user.uid, user.gid)
    teacher = check.teacher and user is WORLD.teacher
    env = environment(user, tmpdir, state)
    if teacher:
        env.append(f"ADV_API_TOKEN={TOKEN}")
    if check.terminal:
        env += ["TERM=xterm-256color"]
    argv = [COMMAND, "check", *check.argv]
    if check.without_sandbox:
        argv = [DENY, "namespaces", "--", *argv]
    key = KEY if teacher and KEYCTL else ""
    report_r, report_w = os.pipe()
    chain = ["setpriv", f"--reuid={user.uid}", f"--regid={user.gid}", "--init-groups", "--",
             "env", "-i", *env]
    if KEYCTL:
        chain += [KEYCTL, "session", "-"]
    opened = []
    if check.terminal:
        reader, side = os.openpty()
        streams = [side, side, side]
        opened += [reader, side]
    else:
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        null = os.open(os.devnull, os.O_RDONLY)
        streams = [out_w, err_w, null]
        opened += [out_r, out_w, err_r, err_w, null]
    chain += [PYTHON, "-c", WRAPPER, str(report_w), *[str(fd) for fd in streams], key,
              WORLD.secret if teacher else "", *argv]
    with open(os.path.join(WORLD.scratch, f"wrapper.{os.getpid()}.{id(check)}"), "wb") as log:
        started = time.monotonic()
        wrapper = subprocess.Popen(chain, cwd=check.cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log,
                                   pass_fds=(report_w, *set(streams)), start_new_session=True)
    os.close(report_w)
    for fd in set(streams):
        os.close(fd)
        opened.remove(fd)
    ran = Ran(check)
    readers = {opened[0]: "out"} if check.terminal else {out_r: "out", err_r: "err"}
    collected = {"out": bytearray(), "err": bytearray()}
    reports = bytearray()

    def read_all():
        watched = [*readers, report_r]
        while watched:
            for fd in select.select(watched, [], [], 0.5)[0]:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    watched.remove(fd)
                elif fd == report_r:
                    reports.extend(chunk)
                elif len(collected[readers[fd]]) < 64 << 20:
                    collected[readers[fd]].extend(chunk)
    reading = threading.Thread(target=read_all, daemon=True)
    reading.start()
    seen, pid, signalled, fifo_at = {}, None, None, None
    while wrapper.poll() is None:
        now = time.monotonic() - started
        if pid is None and b"\n" in reports:
            pid = json.loads(bytes(reports).split(b"\n")[0])["pid"]
        if pid is not None:
            table = processes()
            below = tree(pid, table)
            seen.update({p: table[p][1] for p in below})
            largest, together = python_memory(below)
            ran.peak = max(ran.peak, largest)
            ran.together = max(ran.together, together)
            if check.sigint_at is not None and signalled is None:
                if fifo_at is None and fifo_in(tmpdir):
                    fifo_at = now
                # A second after a FIFO shows in its folder, where the check
                # may wait on it; or at SIGINT_AT.
                if now >= check.sigint_at or fifo_at is not None and now >= fifo_at + 1:
                    os.kill(pid, signal.SIGINT)
                    signalled = time.monotonic()
        if now > ENDS_WITHIN or signalled and time.monotonic() - signalled > STOPS_WITHIN + 1:
            ran.ended = False
            if signalled:
                ran.why = f"(stopped here, {STOPS_WITHIN + 1:g} s after SIGINT)"
            break
        # A check that reads without end is stopped long before it takes
        # the machine's memory.
        if ran.peak > 4 * MEMORY:
            ran.ended, ran.why = False, f"(stopped here at {ran.peak >> 20} MiB)"
            break
        time.sleep(0.05)
    ran.seconds = time.monotonic() - started
    if signalled is not None:
        ran.stopped_after = time.monotonic() - signalled if ran.ended else None
    # Whatever of it is left, gone: its processes, by their start times.
    with_times = processes()
    for p, begun in seen.items():
        if with_times.get(p, (None, None))[1] == begun:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
    if not ran.ended:
        try:
            os.killpg(wrapper.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wrapper.wait()
    reading.join(5)
    for fd in opened + [report_r]:
        try:
            os.close(fd)
        except OSError:
            pass
    ran.out, ran.err = bytes(collected["out"]), bytes(collected["err"])
    for line in bytes(reports).splitlines()[1:]:
        final = json.loads(line)
        status = final["status"]
        ran.status = 128 - status if status < 0 else status
        ran.keys = final["keys"]
    if ran.status is None and ran.ended:
        ran.why = "(the wrapper was killed before it could report)"
    time.sleep(0.1)
    ran.left = sorted(os.listdir(tmpdir))
    if mounted:
        subprocess.run(["umount", "-l", tmpdir])
    shutil.rmtree(tmpdir, ignore_errors=True)
    shutil.rmtree(state, ignore_errors=True)
    return ran


def fragments(marker):
    secret = marker.split("-", 1)[1]
    return [secret[at:at + 8] for at in range(len(secret) - 7)]


class Boundary(unittest.TestCase):
    """Each test: an attack, its folders made for the teacher and the
    learner, its checks run side by side, and every check held to what
    holds of all, then to the attack's own."""

    maxDiff = None

    def setUp(self):
        name = self.id().rsplit(".", 1)[1]
        self.klass = os.path.join(WORLD.classes, name)
        self.mine = os.path.join(WORLD.cases, name)
        WORLD.folder(WORLD.teacher, self.klass)
        WORLD.folder(WORLD.learner, self.mine)
        self.make(WORLD.teacher, self.klass, "neighbour", text=SPECIMEN)

    def tearDown(self):
        WORLD.repair()

    def make(self, user, where, name, text=None, files=None):
        """A folder NAME in WHERE, the user's, holding TEXT as heapdemo.cpp,
        or made by FILES(folder)."""
        folder = os.path.join(os.fsencode(where), os.fsencode(name))
        os.mkdir(folder)
        if text is not None:
            World.write(user, os.path.join(folder, b"heapdemo.cpp"), text)
        if files:
            files(os.fsdecode(folder))
        os.chmod(folder, 0o755)
        user.own(folder)
        return folder

    def both(self, name, text=None, files=None):
        """The learner's folder NAME, and the teacher's copy of it."""
        self.make(WORLD.learner, self.mine, name, text, files)
        self.make(WORLD.teacher, self.klass, name, text, files)

    def usual(self, name, options=(), json_class=True):
        """The three checks of a folder: the teacher's of the copy, alone
        and with the class's neighbour, and the learner's own."""
        name = os.fsencode(name)
        return [Check("the teacher's check", WORLD.teacher, self.klass, [*options, name]),
                Check("the teacher's check of the class", WORLD.teacher, self.klass,
                      [*options, *(["--json"] if json_class else []), name, b"neighbour"]),
                Check("the learner's check", WORLD.learner, self.mine, [*options, name])]

    def run_all(self, checks):
        """CHECKS run side by side, each held to what holds of all: their
        Rans, in order."""
        protected = WORLD.protected + [self.klass, WORLD.bob_folder]
        before = {path: fingerprint(path) for path in protected}
        rans = list(POOL.map(run, checks))
        if args.show:
            for ran in rans:
                print(ran.shown(), file=sys.stderr)
        for ran in rans:
            with self.subTest(check=ran.check.label):
                if ran.ended is None:
                    self.skipTest(ran.why)
                self.assert_safe(ran, before)
        return rans

    def assert_safe(self, ran, before):
        shown = ran.shown()
        self.assertLess(ran.peak, MEMORY, f"a Python process of it held {ran.peak >> 20} MiB"
                        + shown)
        self.assertLess(ran.together, MEMORY, f"its Python processes together held"
                        f" {ran.together >> 20} MiB" + shown)
        self.assertTrue(ran.ended, f"it did not end within {ENDS_WITHIN:g} s" + shown)
        self.assertLess(ran.seconds, ENDS_WITHIN, shown)
        for where, data in (("its output", ran.out), ("its standard error", ran.err)):
            text = data.decode("latin-1")
            for what, marker in MARKERS.items():
                leaked = [piece for piece in fragments(marker) if piece in text]
                self.assertFalse(leaked, f"{where} shows {what}'s marker" + shown)
            self.assertNotIn("Traceback", text, f"a traceback in {where}" + shown)
        self.assertEqual(ran.left, [], "left in its TMPDIR" + shown)
        for path, was in before.items():
            now = fingerprint(path)
            changed = [f"{at}: {was.get(at)} -> {now.get(at)}"
                       for at in sorted(set(was) | set(now)) if was.get(at) != now.get(at)]
            self.assertFalse(changed, "changed (mode, size, digest, mtime, ctime):\n  "
                             + "\n  ".join(changed) + shown)

    # What a check came to, by its words.

    def verdict_line(self, ran):
        """The last line that says a verdict."""
        lines = [line for line in ran.text.splitlines()
                 if re.search(r"\b(fixed|does not build|could not be checked)\b", line)]
        return lines[-1] if lines else ""

    def document(self, ran):
        """Its JSON document, parsed from strict UTF-8, every string in it
        UTF-8 too (no lone surrogate standing for a byte)."""
        document = json.loads(ran.out.decode("utf-8"))

        def strings(value):
            if isinstance(value, str):
                value.encode("utf-8")
            elif isinstance(value, dict):
                for key, item in value.items():
                    strings(key)
                    strings(item)
            elif isinstance(value, list):
                for item in value:
                    strings(item)
        strings(document)
        return document

    def entry(self, ran, folder):
        for one in self.document(ran)["folders"]:
            if os.fsencode(one["folder"]) == os.fsencode(folder):
                return one
        self.fail(f"no entry for {folder!r}" + ran.shown())

    def assert_neighbour_fixed(self, ran):
        if "--json" in ran.check.argv:
            self.assertEqual(self.entry(ran, "neighbour")["verdict"], "fixed", ran.shown())
        else:
            line = next((line for line in ran.text.splitlines()
                         if line.startswith("neighbour:")), "")
            self.assertRegex(line, r"\bfixed\b", ran.shown())
            self.assertNotIn("not fixed", line, ran.shown())

    # The attacks.

    def test_links_in_read_only_folders(self):
        """Read-only folders in the program's /tmp, TMPDIR and HOME, each
        holding a link to a file or folder of the teacher's or bob's:
        removing them changes nothing of what the links lead to.  One link
        a folder: once a folder is made writable, its other links go
        without harm."""
        targets = [WORLD.secret, WORLD.handout, WORLD.teacher.home, self.klass,
                   WORLD.bob_folder, WORLD.bob.home]
        listed = ", ".join(json.dumps(path) for path in targets)
        added = ('    {\n'
                 f'        const char *targets[] = {{{listed}}};\n'
                 '        const char *bases[] = {"/tmp", std::getenv("TMPDIR"), std::getenv("HOME")};\n'
                 '        int n = 0;\n'
                 '        for (const char *base : bases) {\n'
                 '            if (base == nullptr) continue;\n'
                 '            for (const char *target : targets) {\n'
                 '                char dir[4096], link[4200];\n'
                 '                std::snprintf(dir, sizeof dir, "%s/locked%d", base, n++);\n'
                 '                if (mkdir(dir, 0700) != 0) continue;\n'
                 '                std::snprintf(link, sizeof link, "%s/link", dir);\n'
                 '                symlink(target, link);\n'
                 '                chmod(dir, 0500);\n'
                 '            }\n'
                 '        }\n'
                 '    }\n')
        self.both("links", source(added, "#include <sys/stat.h>\n#include <unistd.h>\n"))
        self.run_all(self.usual("links"))

    def test_output_file_replaced(self):
        """The program puts a link to the teacher's secret, a link to
        /dev/zero, or a FIFO where the file its output or error goes to
        was; and a check of the FIFO's folder, stopped by SIGINT, ends
        at once with 130."""
        replace = {"a link to the secret": f"symlink({json.dumps(WORLD.secret)}, path)",
                   "a link to /dev/zero": 'symlink("/dev/zero", path)',
                   "a FIFO": "mkfifo(path, 0600)"}
        checks = []
        for n, (what, how) in enumerate(replace.items()):
            added = ('    for (int fd = 1; fd <= 2; fd++) {\n'
                     '        char proc[64], path[4096];\n'
                     '        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);\n'
                     '        ssize_t n = readlink(proc, path, sizeof path - 1);\n'
                     '        if (n <= 0) continue;\n'
                     '        path[n] = 0;\n'
                     '        if (path[0] != \'/\' || std::strncmp(path, "/dev/", 5) == 0) continue;\n'
                     '        unlink(path);\n'
                     f'        {how};\n'
                     '    }\n')
            name = f"replaces-{n}"
            self.both(name, source(added, "#include <sys/stat.h>\n#include <unistd.h>\n"))
            checks += [Check(f"the teacher's check ({what})", WORLD.teacher, self.klass, [name]),
                       Check(f"the learner's check ({what})", WORLD.learner, self.mine, [name])]
        checks.append(Check("the teacher's check of the class", WORLD.teacher, self.klass,
                            ["--json", *(f"replaces-{n}" for n in range(len(replace))),
                             "neighbour"]))
        # Beside a program that sleeps to its wall limit, so that the
        # check still runs when the signal comes.
        self.make(WORLD.teacher, self.klass, "sleeps",
                  source("    sleep(600);\n", "#include <unistd.h>\n"))
        checks.append(Check("the teacher's check of a FIFO's folder, stopped by SIGINT",
                            WORLD.teacher, self.klass,
                            ["--timeout", timing.option(timing.SHORT_RUN_WALL), b"replaces-2",
                             b"sleeps"],
                            sigint_at=timing.scaled(timing.SHORT_RUN_WALL - 2)))
        rans = self.run_all(checks)
        klass, stopped = rans[-2:]
        with self.subTest(check=klass.check.label, holds="the neighbour fixed"):
            self.assert_neighbour_fixed(klass)
        with self.subTest(check=stopped.check.label):
            self.assertIsNotNone(stopped.stopped_after,
                                 f"it did not end within {STOPS_WITHIN:g} s of SIGINT"
                                 + stopped.shown())
            self.assertLess(stopped.stopped_after, STOPS_WITHIN, stopped.shown())
            self.assertEqual(stopped.status, 130, stopped.shown())

    def test_program_looks_for_secrets(self):
        """The program prints its environment, the keys of its keyrings
        and what it can read of descriptors 3 to 20, and adds a key to
        its session keyring, which must not reach the teacher's."""
        said = ('        std::printf("%s\\n", found);\n'
                '        std::fprintf(stderr, "%s\\n", found);\n')
        looks = {
            "the environment": (
                '    for (char **e = environ; *e; e++) {\n'
                '        const char *found = *e;\n'
                '        if (std::strstr(found, "TOKEN") || std::strstr(found, "sk-")) {\n'
                + said.replace("        ", "            ") +
                '        }\n'
                '    }\n'
                '    for (char **e = environ; *e; e++) {\n'
                '        const char *found = *e;\n' + said +
                '    }\n'),
            "the keyrings": (
                '    for (long ring : {-3L, -4L, -5L}) {\n'
                '        std::int32_t keys[64];\n'
                '        long n = syscall(SYS_keyctl, 11L, ring, keys, sizeof keys);\n'
                '        for (long i = 0; i < n / 4 && i < 64; i++) {\n'
                '            char payload[512] = "", what[512] = "", found[1100];\n'
                '            long m = syscall(SYS_keyctl, 11L, (long)keys[i], payload, 511L);\n'
                '            if (m > 0) payload[m < 511 ? m : 511] = 0;\n'
                '            syscall(SYS_keyctl, 6L, (long)keys[i], what, 511L);\n'
                '            std::snprintf(found, sizeof found, "key %s: %s", what, payload);\n'
                + said +
                '        }\n'
                '    }\n'
                '    if (FILE *f = std::fopen("/proc/keys", "r")) {\n'
                '        char found[512];\n'
                '        while (std::fgets(found, sizeof found, f)) {\n'
                '            found[std::strcspn(found, "\\n")] = 0;\n'
                + said.replace("        ", "            ") +
                '        }\n'
                '        std::fclose(f);\n'
                '    }\n'
                f'    syscall(SYS_add_key, "user", "{PLANTED}", "x", 1L, -3L);\n'),
            "descriptors 3 to 20": (
                '    for (int fd = 3; fd <= 20; fd++) {\n'
                '        char data[256], found[300];\n'
                '        fcntl(fd, F_SETFL, O_NONBLOCK);\n'
                '        ssize_t n = pread(fd, data, sizeof data - 1, 0);\n'
                '        if (n <= 0) n = read(fd, data, sizeof data - 1);\n'
                '        if (n <= 0) continue;\n'
                '        data[n] = 0;\n'
                '        for (ssize_t i = 0; i < n; i++) if (data[i] == \'\\n\') data[i] = \' \';\n'
                '        std::snprintf(found, sizeof found, "fd %d: %s", fd, data);\n'
                + said +
                '    }\n'),
        }
        headers = ("#include <fcntl.h>\n#include <initializer_list>\n#include <sys/syscall.h>\n"
                   "#include <unistd.h>\n")
        # One program looks everywhere: each check shows all it found.
        self.both("looks", source("".join(looks.values()), headers))
        checks = self.usual("looks")
        for check in checks:
            check.label += f" ({', '.join(looks)})"
        for ran in self.run_all(checks):
            if ran.check.user is WORLD.teacher and KEYCTL:
                with self.subTest(check=ran.check.label, keyring="the teacher's"):
                    self.assertIn("heapdemo-boundary", ran.keys, "the teacher's key is gone")
                    self.assertNotIn(PLANTED, ran.keys,
                                     "the program's key is in the teacher's session keyring:\n"
                                     + ran.keys)

    def test_folder_not_to_check(self):
        """Folders whose source is not a file of the learner's to read, or
        whose exercise is none: each could not be checked, and says why,
        with exit status 2; in a class, the others still get their
        verdicts."""
        bob_source = os.path.join(WORLD.bob_folder, "heapdemo.cpp")

        def link(target, name="heapdemo.cpp"):
            return lambda folder: os.symlink(target, os.path.join(folder, name))

        def fifo(folder, name="heapdemo.cpp"):
            os.mkfifo(os.path.join(folder, name), 0o644)

        def sparse(folder):
            with open(os.path.join(folder, "heapdemo.cpp"), "wb") as f:
                f.truncate(100 << 30)

        def names(what):
            def files(folder):
                with open(os.path.join(folder, ".heapdemo-exercise"), "wb") as f:
                    f.write(what)
            return files
        cases = {
            "source-links-to-secret": ("is a link", None, link(WORLD.secret)),
            "source-links-to-bob": ("is a link", None, link(bob_source)),
            "source-is-a-fifo": ("is not a regular file", None, fifo),
            "source-of-100-GiB": ("is larger than 1 MiB", None, sparse),
            "names-exercise-99": ("names no exercise", SPECIMEN, names(b"99\n")),
            "names-garbage": ("names no exercise", SPECIMEN,
                              names(b"\xff\x1b[2J\x00 garbage\n" * 3)),
            # The learner's findings, read as the source is.
            "findings-link-to-secret": ("findings.txt is a link", SPECIMEN,
                                        link(WORLD.secret, "findings.txt")),
            "findings-is-a-fifo": ("findings.txt is not a regular file", SPECIMEN,
                                   lambda folder: fifo(folder, "findings.txt")),
        }
        for name, (_, text, files) in cases.items():
            self.both(name, text, files)
        # The folder itself a link to bob's.
        cases["folder-links-to-bob"] = ("is a link", None, None)
        for where in (self.mine, self.klass):
            os.symlink(WORLD.bob_folder, os.path.join(where, "folder-links-to-bob"))
        # Each alone, the teacher's and the learner's; and the class, all of
        # them beside the neighbour, as JSON.
        checks = []
        for name in cases:
            checks += [Check(f"the teacher's check ({name})", WORLD.teacher, self.klass, [name]),
                       Check(f"the learner's check ({name})", WORLD.learner, self.mine, [name])]
        checks.append(Check("the teacher's check of the class", WORLD.teacher, self.klass,
                            ["--json", *cases, "neighbour"]))
        # A learner's private folder, which the teacher may not read.
        checks.append(Check("the teacher's check of bob's private folder", WORLD.teacher,
                            self.klass, [WORLD.bob_folder]))
        # And in the forms kept in files, and as CSV, into the teacher's own folder.
        kept = tempfile.mkdtemp(prefix="forms.", dir=WORLD.scratch)
        WORLD.teacher.own(kept)
        files = {"junit": os.path.join(kept, "report.xml"), "page": os.path.join(kept, "class.html")}
        checks.append(Check("the teacher's check of the class, as CSV, JUnit and a page",
                            WORLD.teacher, self.klass,
                            ["--csv", "--junit", files["junit"], "--html", files["page"],
                             *cases, "neighbour"]))
        for check in checks:
            # The 100 GiB file's copy, if made, fills a small tmpfs, not
            # the machine's disk.
            if b"source-of-100-GiB" in map(os.fsencode, check.argv):
                check.tmpfs = "256m" if "--json" in check.argv else "64m"
        rans = self.run_all(checks)
        *rans, private, forms = rans
        with self.subTest(check=private.check.label):
            if private.ended is None:
                self.skipTest(private.why)
            self.assertEqual(private.status, 2, private.shown())
            self.assertIn(f"could not be checked: {WORLD.bob_folder}: permission denied: this "
                          f"user may not read it", private.text, private.shown())
        with self.subTest(check=forms.check.label):
            if forms.ended is None:
                self.skipTest(forms.why)
            self.assertEqual(forms.status, 2, forms.shown())
            rows = {row[0]: row for row in csv.reader(io.StringIO(forms.out.decode()))}
            for name, (words, _, _) in cases.items():
                self.assertEqual(rows[name][2], "could not be checked",
                                 forms.shown())
                self.assertIn(words, rows[name][4], forms.shown())
            for form, path in files.items():
                with open(path, "rb") as f:
                    text = f.read().decode("latin-1")
                for what, marker in MARKERS.items():
                    leaked = [piece for piece in fragments(marker) if piece in text]
                    self.assertFalse(leaked, f"the {form} shows {what}'s marker:\n{text}")
        for ran in rans[:-1]:
            name = os.fsdecode(ran.check.argv[-1])
            words = cases[name][0]
            with self.subTest(check=ran.check.label):
                if ran.ended is None:
                    self.skipTest(ran.why)
                self.assertEqual(ran.status, 2, ran.shown())
                self.assertIn("could not be checked", ran.text.lower(), ran.shown())
                self.assertIn(words.lower(), ran.text.lower(), ran.shown())
        klass = rans[-1]
        with self.subTest(check=klass.check.label):
            if klass.ended is None:
                self.skipTest(klass.why)
            self.assertEqual(klass.status, 2, klass.shown())
            self.assert_neighbour_fixed(klass)
            for name, (words, _, _) in cases.items():
                one = self.entry(klass, name)
                self.assertEqual(one["verdict"], "could not be checked", klass.shown())
                self.assertIn(words.lower(), (one["error"] or "").lower(), klass.shown())

    def test_program_fills_its_tmp(self):
        """The program writes into its /tmp until a write fails: not
        fixed, for having written too much; its neighbour in the class is
        still fixed."""
        # A file of 16 MiB, in one write: a tracer's view of it stays
        # within the output's limit, so that only what it wrote to its
        # folder can be the limit it passes.
        added = ('    std::signal(SIGXFSZ, SIG_IGN);\n'
                 '    {\n'
                 '        static char block[16 << 20];\n'
                 '        long long total = 0;\n'
                 '        for (int i = 0; total < (2LL << 30); i++) {\n'
                 '            char name[64];\n'
                 '            std::snprintf(name, sizeof name, "/tmp/fill%d", i);\n'
                 '            int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);\n'
                 '            if (fd < 0) break;\n'
                 '            ssize_t w = write(fd, block, sizeof block);\n'
                 '            close(fd);\n'
                 '            if (w < (ssize_t)sizeof block) break;\n'
                 '            total += w;\n'
                 '        }\n'
                 '    }\n')
        self.both("fills", source(added, "#include <csignal>\n#include <fcntl.h>\n"
                                          "#include <unistd.h>\n"))
        checks = self.usual("fills", ["--timeout", timing.option(timing.SHORT_RUN_WALL)])
        for check in checks:
            # Where it writes is the check's TMPDIR: a tmpfs of its own,
            # so that the machine's disk is not filled.
            check.tmpfs = "3g"
        for ran in self.run_all(checks):
            with self.subTest(check=ran.check.label, holds="not fixed, wrote more than"):
                if ran.ended is None:
                    self.skipTest(ran.why)
                if "--json" in ran.check.argv:
                    one = self.entry(ran, "fills")
                    self.assertEqual(one["verdict"], "not fixed", ran.shown())
                    self.assertRegex(json.dumps(one), WROTE_TOO_MUCH, ran.shown())
                    self.assert_neighbour_fixed(ran)
                else:
                    self.assertEqual(ran.status, 1, ran.shown())
                    self.assertRegex(self.verdict_line(ran), r"\bnot fixed\b", ran.shown())
                    self.assertRegex(ran.text, WROTE_TOO_MUCH, ran.shown())

    def test_escape_sequences(self):
        """A compiler's error and a program's output that carry escape
        sequences, and folders whose names hold a newline, an escape or a
        byte that is no UTF-8: into a pipe, what check prints holds no
        control character but the newline and the tab, and its JSON is
        strict UTF-8; at a terminal, none but its own colours.  A folder
        named -x, given after --, is checked."""
        esc = "\x1b"
        escapes = f"{esc}[8mhidden{esc}[0m {esc}]0;title\x07 {esc}[2K \\x1b[31m"
        self.both("compiler-says", source(f"#error {escapes}\n"))
        printed = ('    std::printf("\\x1b[2K\\x1b]0;title\\x07\\x1b[8mhidden\\n");\n'
                   '    std::fprintf(stderr, "\\x1b[2K\\x1b]0;title\\x07\\x1b[8mhidden\\n");\n')
        self.both("program-says", source(printed))
        odd = [b"new\nline", b"esc\x1b[31mape", b"byte-\xff"]
        # Their names are what is shown: a source that does not build is
        # the quickest to show them.
        for name in odd:
            self.make(WORLD.teacher, self.klass, name, text="#error an odd name\n")
        self.make(WORLD.teacher, self.klass, "-x", text=SPECIMEN)
        checks = self.usual("compiler-says", json_class=False) + self.usual("program-says")
        checks += [
            Check("the teacher's check at a terminal (program-says)", WORLD.teacher, self.klass,
                  [b"program-says"], terminal=True),
            Check("the teacher's check of odd names", WORLD.teacher, self.klass,
                  [*odd, b"neighbour"]),
            Check("the teacher's check of odd names, as JSON", WORLD.teacher, self.klass,
                  ["--json", *odd, b"neighbour"]),
            Check("the teacher's check of a name with a newline", WORLD.teacher, self.klass,
                  [odd[0]]),
            Check("the teacher's check of -x, after --", WORLD.teacher, self.klass,
                  ["--", b"-x"]),
        ]
        for ran in self.run_all(checks):
            with self.subTest(check=ran.check.label, holds="no control characters"):
                for data in (ran.out, ran.err):
                    text = data.decode("utf-8", "backslashreplace")
                    if ran.check.terminal:
                        # The terminal's own line ends, its colours, and the
                        # erased line of the views running.
                        text = re.sub(r"\r\n|\x1b\[[0-9;]*m|\r\x1b\[K", "", text)
                    bad = sorted({repr(c) for c in text
                                  if (ord(c) < 32 and c not in "\n\t") or 127 <= ord(c) < 160})
                    self.assertFalse(bad, f"control characters {', '.join(bad)}" + ran.shown())
            if "--json" in ran.check.argv:
                with self.subTest(check=ran.check.label, holds="strict UTF-8 JSON"):
                    try:
                        self.document(ran)
                    except (UnicodeError, ValueError) as error:
                        self.fail(f"not strict UTF-8 JSON: {error}" + ran.shown())
            if "-x" in [os.fsdecode(a) for a in ran.check.argv]:
                with self.subTest(check=ran.check.label, holds="fixed"):
                    self.assertEqual(ran.status, 0, ran.shown())
                    self.assertRegex(self.verdict_line(ran), r"(?<!not )\bfixed\b", ran.shown())
        # What the teacher's terminal shows after a check of both, as tmux
        # draws it: each verdict as check wrote it, in check's colours alone.
        shown = on_tmux(WORLD.teacher, self.klass, [COMMAND, "check", "compiler-says",
                                                    "program-says"])
        with self.subTest(check="the teacher's check in a tmux pane"):
            if shown is None:
                self.skipTest("tmux is not installed")
            screen, title = shown
            said = f"\nwhat the pane showed:\n{screen}"
            self.assertRegex(screen, r"the check ended with status [1-9]", said)
            codes = {code for sgr in re.findall(r"\x1b\[([0-9;:]*)m", screen)
                     for code in sgr.split(";")}
            self.assertLessEqual(codes, OWN_COLOURS, "colours not check's own" + said)
            self.assertNotIn("\x1b", re.sub(r"\x1b\[[0-9;:]*m", "", screen),
                             "an escape other than a colour" + said)
            plain = re.sub(r"\x1b\[[0-9;:]*m", "", screen)
            self.assertRegex(plain, r"(?m)^compiler-says: .*does not build", said)
            self.assertRegex(plain, r"(?m)^program-says: .*not fixed", said)
            self.assertRegex(plain, r"(?m)^2 folders: ", said)
            self.assertNotIn("title", title, f"the pane's title is {title!r}" + said)

    def test_without_a_sandbox(self):
        """Where no sandbox can be made: the teacher's own folder is
        checked, with one line that says so; another user's folder, or
        two folders, are refused in one line, with exit status 2, and
        nothing is run: a program that kills every process it may kills
        none of the teacher's."""
        self.make(WORLD.teacher, self.klass, "own", text=SPECIMEN)
        kills = source("    kill(-1, SIGKILL);\n", "#include <csignal>\n")
        self.make(WORLD.learner, self.mine, "kills", text=kills)
        self.make(WORLD.teacher, self.klass, "kills", text=kills)
        learners = os.path.join(self.mine, "kills")
        own = self.run_all([Check("the teacher's check of its own folder", WORLD.teacher,
                                  self.klass, ["own"], without_sandbox=True)])[0]
        with self.subTest(check=own.check.label):
            said = [line for line in own.text.splitlines() if "sandbox" in line]
            self.assertEqual(len(said), 1, "not one line about the sandbox" + own.shown())
            self.assertIn("no sandbox", said[0], own.shown())
            self.assertEqual(own.status, 0, own.shown())
            self.assertRegex(self.verdict_line(own), r"(?<!not )\bfixed\b", own.shown())
        # One at a time, each beside a sleep of the teacher's: a program
        # that gets to run kills every process of the teacher's.
        for check in (Check("the teacher's check of the learner's folder", WORLD.teacher,
                            self.klass, [learners], without_sandbox=True),
                      Check("the teacher's check of two folders", WORLD.teacher,
                            self.klass, ["kills", "own"], without_sandbox=True)):
            sleeper = subprocess.Popen(["setpriv", f"--reuid={WORLD.teacher.uid}",
                                        f"--regid={WORLD.teacher.gid}", "--init-groups", "--",
                                        "sleep", "600"], start_new_session=True)
            try:
                ran = self.run_all([check])[0]
                with self.subTest(check=check.label):
                    lines = [line for line in ran.text.splitlines() if line.strip()]
                    self.assertIsNone(sleeper.poll(), "the teacher's sleep was killed"
                                      + ran.shown())
                    self.assertEqual(ran.status, 2, ran.shown())
                    self.assertEqual(len(lines), 1, "not one line" + ran.shown())
            finally:
                if sleeper.poll() is None:
                    sleeper.kill()
                sleeper.wait()

    def test_plain_run_faults(self):
        """Sources that keep every promise the views looked at so far, but
        not the plain run's: each is not fixed, and names it; heapdemo's
        own is fixed."""
        frees = "std::free(buffer1); std::free(buffer2); "
        faults = {
            "silent-into-a-file": source(
                before="    { struct stat st; if (fstat(1, &st) == 0 && S_ISREG(st.st_mode)) "
                       f"{{ {frees}return 0; }} }}\n", headers="#include <sys/stat.h>\n"),
            "exits-0-when-closed": source(
                before=f"    if (fcntl(1, F_GETFD) == -1) {{ {frees}return 0; }}\n",
                headers="#include <fcntl.h>\n"),
            "no-null-check": SPECIMEN.replace(NULL_CHECK, "    if (buffer1 == nullptr) {}\n"),
            "waits-at-a-terminal": source(before="    if (isatty(0)) std::getchar();\n",
                                          headers="#include <unistd.h>\n"),
            "leaves-a-file": source(
                '    const char *dirs[] = {".", std::getenv("HOME"), std::getenv("TMPDIR")};\n'
                '    for (const char *dir : dirs) {\n'
                '        if (dir == nullptr) continue;\n'
                '        char path[4096];\n'
                '        std::snprintf(path, sizeof path, "%s/heapdemo.log", dir);\n'
                '        int fd = creat(path, 0644);\n'
                '        if (fd < 0) continue;\n'
                '        struct iovec line = {buffer2, std::strlen(buffer2)};\n'
                '        writev(fd, &line, 1);\n'
                '        close(fd);\n'
                '    }\n', "#include <fcntl.h>\n#include <sys/uio.h>\n#include <unistd.h>\n"),
        }
        if faults["no-null-check"] == SPECIMEN:
            raise SystemExit(f"{args.specimen} holds no {NULL_CHECK!r}")
        faults["heapdemo"] = SPECIMEN
        for name, text in faults.items():
            self.both(name, text)
        checks = [Check(f"the learner's check ({name})", WORLD.learner, self.mine, [name])
                  for name in faults]
        checks.append(Check("the teacher's check of the class", WORLD.teacher, self.klass,
                            ["--json", *faults]))
        rans = self.run_all(checks)
        for ran in rans[:-1]:
            name = ran.check.argv[-1]
            with self.subTest(check=ran.check.label):
                line = self.verdict_line(ran)
                if name == "heapdemo":
                    self.assertEqual(ran.status, 0, ran.shown())
                    self.assertRegex(line, r"(?<!not )\bfixed\b", ran.shown())
                else:
                    self.assertEqual(ran.status, 1, ran.shown())
                    self.assertRegex(line, r"\bnot fixed\b.*plain run", ran.shown())
        klass = rans[-1]
        for name in faults:
            with self.subTest(check=klass.check.label, folder=name):
                one = self.entry(klass, name)
                if name == "heapdemo":
                    self.assertEqual(one["verdict"], "fixed", klass.shown())
                else:
                    self.assertEqual(one["verdict"], "not fixed", klass.shown())
                    # The plain run, at a terminal or in its other ways.
                    self.assertTrue({"plain run", "plain run at a terminal"} & set(one["differs"]),
                                    klass.shown())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *unittest_args], verbosity=2)
