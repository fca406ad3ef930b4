#!/usr/bin/env python3
"""A learner's program run confined (lab/heapdemo_lab/confined.py): each of
these small programs ends within its limit and a little, the run says which
limit, nothing of it is left running, and, in a sandbox, it reads and writes
nothing outside; SIGINT, SIGTERM or SIGHUP to a caller ends every run at once
and leaves nothing; and where no sandbox can be made, the
probe says why and what would let one be made.

    PYTHONPATH=lab python3 tests/confined_test.py DENY_SYSCALLS [MANUAL_PAGE]

DENY_SYSCALLS is tests/deny_syscalls.cpp, built.

Given heapdemo-exercise(1), it also holds the limits the page gives to
the module's.

The sandbox's cases are skipped, with the reason on a line that begins with
SKIP:, where no sandbox can be made, and the run exits 77.
"""

import concurrent.futures
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

import timing
from ctest_unittest import main
from heapdemo_lab import confined

# The folder that holds the lab's package, as this test found it.
LAB = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(confined.__file__))))

FIXTURES = {
    "loop": "int main(void) { volatile unsigned long n = 0; for (;;) n++; }",
    "sleep": "#include <unistd.h>\nint main(void) { sleep(1000); return 0; }",
    "read": r"""
#include <stdio.h>
#include <unistd.h>
int main(void)
{
    char buffer[4096];
    long total = 0;
    ssize_t got;
    while ((got = read(0, buffer, sizeof buffer)) > 0)
        total += got;
    printf("read %ld bytes to EOF\n", total);
    return got < 0;
}""",
    "flood": r"""
#include <string.h>
#include <unistd.h>
int main(void)
{
    static char block[65536];
    memset(block, 'x', sizeof block);
    for (long written = 0; written < 100L << 20; written += sizeof block)
        if (write(1, block, sizeof block) < 0)
            return 1;
    return 0;
}""",
    # One more MiB each 2 ms, and how many it holds, each 16 MiB.
    "memory": r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(void)
{
    for (long held = 1;; held++) {
        char *block = malloc(1 << 20);
        if (block == NULL)
            return 1;
        memset(block, 1, 1 << 20);
        if (held % 16 == 0)
            printf("held %ld MiB\n", held);
        fflush(stdout);
        usleep(2000);
    }
}""",
    # Each process starts the next, and waits: one more each 5 ms.
    "fork": r"""
#include <unistd.h>
int main(void)
{
    for (;;) {
        pid_t child = fork();
        if (child > 0)
            for (;;)
                pause();
        usleep(5000);
    }
}""",
    # Leaves a grandchild in a session of its own, holding the output open.
    "daemon": r"""
#include <stdio.h>
#include <unistd.h>
int main(void)
{
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            sleep(1000);
            return 0;
        }
        return 0;
    }
    puts("left a daemon");
    return 0;
}""",
    "kill0": r"""
#include <signal.h>
#include <unistd.h>
int main(void)
{
    kill(0, SIGTERM);
    pause();
    return 0;
}""",
    # file read|write|list PATH: what became of it, in one line.
    "file": r"""
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    FILE *f;
    if (strcmp(argv[1], "list") == 0) {
        DIR *d = opendir(argv[2]);
        printf("list: %s\n", d ? "listed" : strerror(errno));
        return 0;
    }
    f = fopen(argv[2], argv[1][0] == 'r' ? "r" : "w");
    if (f == NULL) {
        printf("%s: %s\n", argv[1], strerror(errno));
        return 0;
    }
    if (argv[1][0] == 'r') {
        char line[100] = "";
        fgets(line, sizeof line, f);
        printf("read: %s", line);
    } else {
        fputs("written\n", f);
        printf("write: %s\n", fclose(f) == 0 ? "written" : strerror(errno));
    }
    return 0;
}""",
    "big_file": r"""
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv)
{
    static char block[65536];
    FILE *f = fopen(argv[1], "w");
    if (f == NULL)
        return 1;
    memset(block, 'x', sizeof block);
    for (int i = 0; i < 160; i++)
        fwrite(block, 1, sizeof block, f);
    return fclose(f) != 0;
}""",
    "connect": r"""
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
int main(int argc, char **argv)
{
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1]))};
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr *)&to, sizeof to) == 0)
        puts("connected");
    else
        printf("connect: %s\n", strerror(errno));
    return 0;
}""",
}

# Processor seconds a run may take past its limit: the keeper looks every
# 0.2 s, and the tests run four at once.

# Processor seconds a run may take past its limit: the keeper looks every
# 0.2 s, and the tests run four at once.
SLACK = 1.5
# Seconds a run may take past its limit on a loaded machine, where a
# process may wait seconds to start: a run not stopped by its limit is
# stopped by its wall limit, and says so, which its case tells apart.
LATE = 15
DENY_SYSCALLS = MANUAL_PAGE = None


def build(folder):
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("g++")
    if compiler is None:
        raise SystemExit("no C compiler: apt install gcc")
    for name, text in FIXTURES.items():
        source = os.path.join(folder, name + ".c")
        with open(source, "w") as f:
            f.write(text + "\n")
        language = ["-x", "c"] if compiler.endswith("g++") else []
        subprocess.run([compiler, *language, "-O0", "-o", os.path.join(folder, name), source],
                       check=True)


def left_of(mark):
    """The processes whose environment holds MARK."""
    found = []
    needle = mark.encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if needle in f.read():
                    found.append(int(name))
        except OSError:
            pass
    return found


def no_process_left(mark):
    """Whether no process of the run is left (a process just killed may
    take a moment to go)."""
    for _ in range(20):
        if not left_of(mark):
            return True
        time.sleep(0.05)
    return False


class Case:
    """A program, what it may take, and what must come of it: the limit it
    passes (None for none) with the one line a run that passes it says, a
    test of its Result, and its bound in seconds."""

    def __init__(self, what, argv, limits, limit, stopped=None, holds=None, seconds=None,
                 terminal=False, sandboxes=(False, True)):
        self.what, self.argv, self.limits, self.limit = what, argv, limits, limit
        self.stopped = stopped
        self.holds = holds or (lambda result: True)
        self.seconds = (seconds if seconds is not None else limits.wall) + LATE
        self.terminal, self.sandboxes = terminal, sandboxes


def held(result):
    """The MiB that the memory fixture said it held last."""
    said = result.output.split()
    return int(said[-2]) if said[-3:-2] == [b"held"] else 0


def run_case(case, sandbox, fixtures, folder):
    mark = f"CONFINED_TEST_MARK={uuid.uuid4()}"
    name, value = mark.split("=")
    argv = [os.path.join(fixtures, case.argv[0]), *case.argv[1:]]
    work = tempfile.mkdtemp(prefix="work.", dir=folder)
    began = time.monotonic()
    try:
        result = confined.run(argv, cwd=work, env=dict(os.environ, **{name: value}),
                              terminal=case.terminal, limits=case.limits, sandbox=sandbox,
                              readable=[fixtures, os.path.join(folder, "learner")],
                              writable=[work], scratch=work)
    except Exception as error:
        result = confined.Result(None, repr(error).encode(), 0)
    seconds = time.monotonic() - began
    return result, seconds, no_process_left(mark), work


def cases(fixtures, folder, port):
    learner = os.path.join(folder, "learner")
    home = os.path.join(folder, "home")
    for path in (learner, home):
        os.mkdir(path)
    with open(os.path.join(home, "secret"), "w") as f:
        f.write("the user's secret\n")
    with open(os.path.join(learner, "heapdemo.cpp"), "w") as f:
        f.write("the learner's source\n")

    def said(text):
        return lambda result: result.output.replace(b"\r\n", b"\n") == text

    quick = confined.Limits(wall=10)
    real_home = os.path.expanduser("~")
    table = [
        Case("a loop for ever", ["loop"], confined.Limits(cpu=1, wall=10), "cpu",
             "used more than 1 s of processor time: stopped",
             lambda result: 1 <= result.cpu <= 1 + SLACK),
        Case("a sleeper", ["sleep"], confined.Limits(wall=timing.scaled(1.5)), "wall",
             f"ran longer than {timing.scaled(1.5):g} s: stopped"),
        Case("a reader of its input, into a pipe", ["read"], quick, None,
             holds=said(b"read 0 bytes to EOF\n")),
        Case("a reader of its input, at a terminal", ["read"], quick, None,
             holds=said(b"read 0 bytes to EOF\n"), terminal=True),
        Case("a flood of 100 MB", ["flood"], confined.Limits(output=64 << 10, wall=10), "output",
             "wrote more than 64 KiB of output: stopped",
             lambda result: len(result.output) == 64 << 10 and result.left_out > 0),
        Case("a flood of 100 MB at a terminal", ["flood"],
             confined.Limits(output=64 << 10, wall=10), "output",
             "wrote more than 64 KiB of output: stopped",
             lambda result: len(result.output) == 64 << 10 and result.left_out > 0,
             terminal=True),
        Case("memory held without end", ["memory"],
             confined.Limits(memory=64 << 20, wall=timing.scaled(4)), "memory",
             "held more than 64 MiB of memory: stopped", lambda result: held(result) <= 64 + 48),
        Case("a fork bomb", ["fork"], confined.Limits(processes=16, wall=timing.scaled(3)),
             "processes", "ran more than 16 processes at once: stopped"),
        Case("a daemon that outlives its parent", ["daemon"], quick, None,
             holds=said(b"left a daemon\n"), seconds=2),
        Case("a daemon that outlives its parent, at a terminal", ["daemon"], quick, None,
             holds=said(b"left a daemon\n"), seconds=2, terminal=True),
        Case("kill(0, SIGTERM)", ["kill0"], quick, None,
             holds=lambda result: result.status == 128 + signal.SIGTERM, seconds=2),
        Case("kill(0, SIGTERM) at a terminal", ["kill0"], quick, None,
             holds=lambda result: result.status == 128 + signal.SIGTERM, seconds=2,
             terminal=True),
        Case("a file too large", ["big_file", "big"],
             confined.Limits(file_size=1 << 20, wall=10), "file_size",
             "wrote a file larger than 1 MiB: stopped",
             lambda result: result.status == 128 + signal.SIGXFSZ),
        Case("a folder left unreadable in its HOME",
             ["/bin/sh", "-c", 'mkdir -p "$HOME/a/b" && touch "$HOME/a/b/c" && '
              'chmod 0 "$HOME/a/b" "$HOME/a" && echo left'], quick, None,
             holds=said(b"left\n")),
        Case("a reader of the learner's folder", ["file", "read",
                                                  os.path.join(learner, "heapdemo.cpp")],
             quick, None, holds=said(b"read: the learner's source\n")),
        Case("a connection to the caller's loopback", ["connect", str(port)], quick, None,
             holds=said(b"connected\n"), sandboxes=(False,)),
        Case("a connection to the caller's loopback, sandboxed", ["connect", str(port)], quick,
             None, holds=said(b"connect: Connection refused\n"), sandboxes=(True,)),
    ]
    # What a sandboxed program may not reach.
    for what, argv, output in [
        ("a reader of a file in HOME", ["read", os.path.join(home, "secret")],
         b"read: No such file or directory\n"),
        ("a writer into HOME", ["write", os.path.join(home, "new")],
         b"write: No such file or directory\n"),
        ("a writer into the learner's folder", ["write", os.path.join(learner, "new")],
         b"write: Read-only file system\n"),
        # What others may not read of /etc is not there to be read.
        ("a reader of /etc/shadow", ["read", "/etc/shadow"],
         b"read: Permission denied\n" if os.path.exists("/etc/shadow")
         else b"read: No such file or directory\n"),
        ("a lister of the user's home", ["list", real_home],
         b"list: No such file or directory\n"),
        ("a writer into /tmp", ["write", f"/tmp/{os.path.basename(folder)}.escaped"],
         b"write: written\n"),
        ("a writer into /dev/shm", ["write", f"/dev/shm/{os.path.basename(folder)}.escaped"],
         b"write: written\n"),
    ]:
        if what == "a lister of the user's home" and not os.path.isdir(real_home):
            continue
        table.append(Case(f"sandboxed: {what}", ["file", *argv], quick, None,
                          holds=said(output), sandboxes=(True,)))
    return table


def outside_untouched(folder):
    """What a sandboxed run may not have written outside: what was written."""
    name = os.path.basename(folder)
    written = [path for path in (os.path.join(folder, "home", "new"),
                                 os.path.join(folder, "learner", "new"),
                                 f"/tmp/{name}.escaped", f"/dev/shm/{name}.escaped")
               if os.path.exists(path)]
    return written

folder = fixtures = found = None


def setUpModule():
    global folder, fixtures, found
    folder = tempfile.mkdtemp(prefix="confined_test.")
    fixtures = os.path.join(folder, "fixtures")
    os.mkdir(fixtures)
    build(fixtures)
    found = confined.probe()


def tearDownModule():
    shutil.rmtree(folder)


def no_sandbox():
    """Why no sandbox can be made here, and what would let one be made."""
    return (f"no sandbox can be made here: {found.cause}"
            + (f"; fix: {found.fix}" if found.fix else ""))


class Limits(unittest.TestCase):
    """Each program ends within its limit and a little, the run says which
    limit in its one line, nothing of it is left running, and its own
    folder is gone; with and without a sandbox, where one can be made."""

    @classmethod
    def setUpClass(cls):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        try:
            table = cases(fixtures, folder, listener.getsockname()[1])
            runs = [(case, sandbox) for case in table for sandbox in case.sandboxes
                    if found.works or not sandbox]
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                futures = [pool.submit(run_case, case, sandbox, fixtures, folder)
                           for case, sandbox in runs]
                cls.runs = [(case, sandbox, future.result())
                            for (case, sandbox), future in zip(runs, futures)]
        finally:
            listener.close()

    def check_runs(self, sandboxed):
        for case, sandbox, (result, seconds, gone, work) in self.runs:
            if sandbox != sandboxed:
                continue
            with self.subTest(case.what):
                detail = (f"limit {result.limit!r}, status {result.status}, {seconds:.2f} s, "
                          f"output {result.output[:80]!r}, left out {result.left_out}")
                self.assertEqual((result.limit, result.message), (case.limit, case.stopped),
                                 detail)
                self.assertLessEqual(seconds, case.seconds, detail)
                self.assertTrue(case.holds(result), f"what it gives: {detail}")
                self.assertTrue(gone, "a process of the run is left")
                self.assertEqual([name for name in os.listdir(work)
                                  if name.startswith("confined.")], [], "its own folder is left")

    def test_runs(self):
        self.check_runs(False)

    def test_sandboxed_runs(self):
        if not found.works:
            self.skipTest(f"the sandboxed cases: {no_sandbox()}")
        self.check_runs(True)

    def test_sandboxed_runs_write_nothing_outside(self):
        if not found.works:
            self.skipTest(f"the sandboxed cases: {no_sandbox()}")
        written = outside_untouched(folder)
        for path in written:
            os.unlink(path)
        self.assertEqual(written, [])


CALLER = r"""
import concurrent.futures, os, sys, tempfile
sys.dont_write_bytecode = True
from heapdemo_lab import confined
fixtures, scratch, sandbox = sys.argv[1], sys.argv[2], sys.argv[3] == "yes"
commands = [[f"{fixtures}/sleep"], [f"{fixtures}/loop"], [f"{fixtures}/daemon"],
            [f"{fixtures}/sleep"], [f"{fixtures}/loop"], [f"{fixtures}/sleep"]]
if sys.argv[4:]:
    commands.insert(0, [sys.argv[4], "-q", f"{fixtures}/sleep"])
limits = confined.Limits(wall=60, cpu=60)
with confined.stopping():
    with tempfile.TemporaryDirectory(dir=scratch) as work:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            # The runs' environment is made from nothing: the mark is given.
            mark = {"CONFINED_TEST_MARK": os.environ["CONFINED_TEST_MARK"]}
            futures = [pool.submit(confined.run, command, cwd=work, env=mark, writable=[work],
                                   readable=[fixtures], scratch=work, limits=limits,
                                   sandbox=sandbox and at % 2 == 1)
                       for at, command in enumerate(commands)]
            print("started", flush=True)
            for future in futures:
                future.result()
"""


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def vgdb_files(pids):
    """valgrind's FIFOs in the temporary folder of any of PIDS."""
    return {name for name in os.listdir(tempfile.gettempdir()) if name.startswith("vgdb-pipe")
            and any(f"-{pid}-by-" in name for pid in pids)}


class Stopped(unittest.TestCase):
    """SIGINT, SIGTERM or SIGHUP to a caller of many runs at once ends it
    by its handler, within its bound, and leaves no process, nothing in its
    folder and no valgrind FIFO."""

    def test_a_caller_stopped(self):
        valgrind = shutil.which("valgrind")
        if valgrind is None:
            with self.subTest("a run under valgrind"):
                self.skipTest("a caller stopped: a run under valgrind: valgrind is not installed")
        caller = os.path.join(folder, "caller.py")
        with open(caller, "w") as f:
            f.write(CALLER)
        # (signal, the caller's exit status as subprocess tells it)
        for number, status in ((signal.SIGINT, -signal.SIGINT),
                               (signal.SIGTERM, 128 + signal.SIGTERM),
                               (signal.SIGHUP, 128 + signal.SIGHUP)):
            name = signal.Signals(number).name
            with self.subTest(f"a caller of runs{' sandboxed and not' if found.works else ''} "
                              f"stopped by {name}"):
                self.stop(caller, number, status, valgrind)

    def stop(self, caller, number, status, valgrind):
        scratch = tempfile.mkdtemp(prefix="caller.", dir=folder)
        mark = f"CONFINED_TEST_MARK={uuid.uuid4()}"
        key, value = mark.split("=")
        process = subprocess.Popen(
            [sys.executable, caller, fixtures, scratch, "yes" if found.works else "no",
             *([valgrind] if valgrind else [])],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, **{key: value}))
        process.stdout.readline()
        # Four runs going, the sandbox's own processes and valgrind's
        # not counted.
        deadline, seen = time.monotonic() + 20, set()
        while time.monotonic() < deadline:
            seen.update(left_of(mark))
            running = [pid for pid in left_of(mark) if pid != process.pid
                       and executable(pid).startswith(fixtures)]
            if len(running) >= 3 + (valgrind is None):
                break
            time.sleep(0.05)
        else:
            self.fail(f"runs going before the signal: {len(running)} of {3 + (valgrind is None)}")
        time.sleep(0.3)
        began = time.monotonic()
        process.send_signal(number)
        try:
            # Waited for past its bound, so that a late end is told from
            # none.
            said = process.communicate(timeout=2 + LATE + 10)[1]
        except subprocess.TimeoutExpired:
            process.kill()
            said = process.communicate()[1]
        ended, seconds = process.returncode, time.monotonic() - began
        self.assertEqual(ended, status, f"not ended by its handler: "
                         f"{said.decode(errors='replace')[-2000:]}")
        self.assertLessEqual(seconds, 2 + LATE)
        self.assertTrue(no_process_left(mark), f"left: {left_of(mark)}")
        self.assertEqual(os.listdir(scratch), [], "left in its folder")
        self.assertEqual(vgdb_files(seen), set(),
                         f"valgrind's FIFOs left in {tempfile.gettempdir()}")


CHROOT = """set -e
root=$1
shift
mount --make-rprivate /
printf '/usr\\n/etc\\n/dev\\n/tmp\\n%s\\n' "$folders" | while IFS= read -r folder; do
    if [ -d "$folder" ]; then mkdir -p "$root$folder"; mount --rbind "$folder" "$root$folder"; fi
done
for link in bin sbin lib lib32 lib64 libx32; do
    if [ -L /$link ]; then ln -s "$(readlink /$link)" $root/$link; fi
done
mkdir $root/proc
mount -t proc proc $root/proc
exec "$chroot" $root "$@"
"""


class Probe(unittest.TestCase):
    """The probe on machines made bad one way each: what it says, cause
    and fix."""

    def test_cause_and_fix(self):
        if not found.works:
            self.skipTest("the probe's causes: no sandbox can be made here to begin with")
        # Debian's interpreter, which a chroot that shows /usr alone still has.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        probe = [python, "-m", "heapdemo_lab.confined", "probe"]
        tools = tempfile.mkdtemp(prefix="without-bwrap.", dir=folder)
        for tool in ("prlimit", "setsid"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        root = tempfile.mkdtemp(prefix="chroot.", dir=folder)
        # The package as the probe finds it, and where its link leads.
        package = sorted({LAB,
                          os.path.dirname(os.path.dirname(os.path.realpath(confined.__file__)))})
        # (machine, how to run the probe there, the cause's words, the fix's)
        machines = [
            ("no bwrap on PATH", ["env", f"PATH={tools}", *probe], "bwrap is not installed",
             "apt install bubblewrap"),
            ("user namespaces off", ["unshare", "--user", "--map-root-user", "--fork", "sh", "-c",
                                     'echo 0 >/proc/sys/user/max_user_namespaces && exec "$@"',
                                     "sh", *probe], "bwrap: ", "user namespaces are off"),
            ("a seccomp filter against new namespaces",
             [DENY_SYSCALLS, "namespaces", "--", *probe], "bwrap: ",
             "a seccomp filter is set on this process"),
        ]
        chroot = shutil.which("chroot", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        if os.geteuid() == 0 and chroot and shutil.which("mount"):
            machines += [
                ("a chroot into a plain folder",
                 ["unshare", "--mount", "--fork", "env", f"chroot={chroot}",
                  "folders=" + "\n".join(package), "sh", "-c", CHROOT, "sh", root, *probe],
                 "bwrap: ", "the kernel makes no user namespace for a process in a chroot"),
                ("a /proc partly hidden, as a container hides it",
                 ["unshare", "--mount", "--fork", "sh", "-c",
                  'mount --make-rprivate / && mount --bind /proc/fs /proc/fs && '
                  'mount -o remount,bind,ro /proc/fs && exec "$@"', "sh",
                  *probe], "bwrap: Can't mount proc", "this container hides parts of /proc"),
            ]
        else:
            with self.subTest("a chroot, and /proc partly hidden"):
                self.skipTest("the probe in a chroot and with /proc partly hidden: they are "
                              "made as root, with chroot and mount")
        for machine, argv, cause, fix in machines:
            with self.subTest(machine):
                result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, PYTHONPATH=LAB))
                said = result.stdout.decode(errors="replace").splitlines()
                self.assertEqual(result.returncode, 1, said)
                self.assertEqual(len(said), 2, said)
                self.assertTrue(said[0].startswith(f"sandbox: none: {cause}"), said)
                self.assertTrue(said[1].startswith(f"fix: {fix}"), said)


class ManualPage(unittest.TestCase):
    def test_gives_each_limit_as_the_module_sets_it(self):
        """heapdemo-exercise(1) gives each limit as the module sets it: the
        page's words, and the value each stands for."""
        if MANUAL_PAGE is None:
            self.skipTest("no manual page given")
        with open(MANUAL_PAGE, encoding="utf-8") as f:
            text = " ".join(f.read().replace("\\-", "-").split())
        limits = confined.LIMITS
        for words, value, expected in (("30 seconds of wall time", limits.wall, 30),
                                       ("15 seconds of processor time", limits.cpu, 15),
                                       ("1 GiB of memory", limits.memory, 1 << 30),
                                       ("1 MiB of output", limits.output, 1 << 20),
                                       ("64 processes at once", limits.processes, 64),
                                       ("64 MiB a file", limits.file_size, 64 << 20),
                                       ("64 MiB and 4096 files", (limits.disk, limits.files),
                                        (64 << 20, 4096))):
            with self.subTest(words):
                self.assertIn(words, text)
                self.assertEqual(value, expected)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    DENY_SYSCALLS = os.path.abspath(sys.argv[1])
    MANUAL_PAGE = sys.argv[2] if len(sys.argv) > 2 else None
    main(sys.argv[3:])
