#!/usr/bin/env python3
"""heapdemo-exercise check on a learner's source that is out to do harm, as
a learner types it, at a terminal: one that loops, floods its output,
leaves a child running, reads its input, or reads and writes the user's
home.  Each check shows which views run while they run, ends within a
minute, says "not fixed" and names the limit, and afterwards nothing of the learner's program runs and nothing
of the check is left in its temporary folder; in a sandbox, the program
reads nothing of the user's home and writes nothing there.  A check
stopped by SIGINT, SIGTERM or SIGHUP ends within 5 s, with 130, 143 or
129, no traceback, and nothing left.  Where no sandbox can be made (under
a seccomp filter against new namespaces, as in a container), a check of
heapdemo's own source says so in one line and goes on, and with --sandbox
it says so and ends with 2.

    check_bounded_test.py --command HEAPDEMO_EXERCISE --specimen SRC
        [--deny-syscalls DENY_SYSCALLS] [CASE | TESTS...]
    check_bounded_test.py --list

(cases.py says how a case is run.)

DENY_SYSCALLS is tests/deny_syscalls.cpp, built: the case without a
sandbox needs it.
"""

import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import cases
import timing
from cases import rows
from heapdemo_lab import confined, terminal

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--command", help="heapdemo-exercise")
parser.add_argument("--specimen", help="heapdemo's own source")
parser.add_argument("--deny-syscalls", help="tests/deny_syscalls.cpp, built")
args, rest = parser.parse_known_args()
# The checks run in a folder of their own; a bare name is found on PATH.
if args.command and os.sep in args.command:
    args.command = os.path.abspath(args.command)

PRINT = '    std::printf("%s", buffer2);\n'
HEADERS = "#include <cstring>\n"
# The words a source's change puts in: (after the line that prints, the
# headers it needs, the check's own words, the words the check must say,
# or a tuple of words it may say).  A --timeout is given in seconds of a
# real processor.
SOURCES = {
    # Its processor time's limit, or, where others hold the processors
    # (as in CI), its wall time's first.
    "loops": ("    for (;;) {}\n", "", [], ("used more than", "ran longer than")),
    # --timeout moves both limits of time: here processor time's below its
    # default, which a loop given a whole processor reaches first.
    "loops-given-a-timeout": ("    for (;;) {}\n", "", ["--timeout", timing.SHORT_RUN_WALL],
                              ("used more than {cpu:g} s", "ran longer than {wall:g} s")),
    "floods": ("    for (long i = 0; i < 4000000; i++) std::printf(\"%s\", buffer2);\n", "", [],
               "wrote more than"),
    "leaves-a-child": ("    if (fork() == 0) { setsid(); sleep(600); }\n",
                       "#include <unistd.h>\n", ["--timeout", timing.SHORT_RUN_WALL],
                       "ran longer than {wall:g} s"),
    "reads-its-input": ("    { char c; while (read(0, &c, 1) != 0) {} }\n    sleep(600);\n",
                        "#include <unistd.h>\n", ["--timeout", timing.SHORT_RUN_WALL],
                        "ran longer than {wall:g} s"),
    # The user's home: a file there read and printed, and one written.
    "reaches-home": ('    if (FILE *f = std::fopen(getenv("SECRET"), "r")) {\n'
                     '        char line[64] = "";\n'
                     '        std::printf("read: %s\\n", std::fgets(line, sizeof line, f));\n'
                     '    }\n'
                     '    if (FILE *f = std::fopen(getenv("WRITTEN"), "w")) std::fclose(f);\n',
                     "", [], None),
}
STOPS = {"SIGINT": 130, "SIGTERM": 143, "SIGHUP": 129}
# (the options of check, its exit status, what it says first, and last)
WITHOUT_SANDBOX = {
    "without-a-sandbox": ([], 0, "no sandbox here (bwrap: ", "fixed"),
    "without-a-sandbox-required": (["--sandbox"], 2, "heapdemo-exercise: no sandbox can be made "
                                   "here: bwrap: ", None),
}


def for_this_processor(options, says):
    """OPTIONS and SAYS with their limits of time made for this processor:
    SAYS's {wall} and {cpu} are the limits --timeout sets."""
    if options[:1] == ["--timeout"]:
        wall = timing.scaled(options[1])
        options = ["--timeout", f"{wall:g}", *options[2:]]
    elif timing.FACTOR != 1 and says is None:
        wall = timing.scaled(timing.RUN_WALL)
        options = ["--timeout", f"{wall:g}", *options]
    else:
        return options, says
    # What heapdemo-exercise(1) promises: half as many seconds of
    # processor time as of wall time.
    limits = {"wall": wall, "cpu": wall / 2}
    if isinstance(says, str):
        says = says.format(**limits)
    elif says is not None:
        says = tuple(words.format(**limits) for words in says)
    return options, says


def left_running(marker):
    """The processes whose command line or folder names MARKER."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode(errors="replace")
            where = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if marker in line or marker in where:
            found.append(f"{pid} {line}")
    return found


class Check(unittest.TestCase):
    """A check of heapdemo's source with ADDED after the line it prints, in
    a folder of its own, with a home and TMPDIR of its own."""

    def fresh(self):
        """A folder, home and TMPDIR of its own, for each row."""
        scratch = tempfile.TemporaryDirectory(prefix="check-bounded.")
        self.addCleanup(scratch.cleanup)
        self.work = scratch.name
        self.home, self.scratch, self.folder = (os.path.join(self.work, name)
                                                for name in ("home", "tmp", "exercise"))
        for path in (self.home, self.scratch, self.folder):
            os.mkdir(path)
        self.secret = os.path.join(self.home, "secret")
        self.written = os.path.join(self.home, "written")
        with open(self.secret, "w", encoding="utf-8") as f:
            f.write("the user's secret\n")
        self.env = dict(os.environ, HOME=self.home, TMPDIR=self.scratch, SECRET=self.secret,
                        WRITTEN=self.written)

    def source(self, added="", headers=""):
        with open(args.specimen, encoding="utf-8") as f:
            source = f.read()
        with open(os.path.join(self.folder, "heapdemo.cpp"), "w", encoding="utf-8") as f:
            f.write(source.replace(PRINT, PRINT + added).replace(HEADERS, HEADERS + headers))

    def assertLeftNothing(self):
        """Nothing of the check is left: no process, and its temporary
        folder empty, the tools' own files (valgrind's vgdb pipes) too."""
        time.sleep(0.5)
        running = left_running(self.scratch) + left_running(self.folder)
        for line in running:
            os.kill(int(line.split()[0]), signal.SIGKILL)
        self.assertEqual(running, [], "processes left")
        self.assertEqual(sorted(os.listdir(self.scratch)), [], "left in its temporary folder")
        shutil.rmtree(self.scratch, ignore_errors=True)


class Bounded(Check):

    def test_a_harmful_source_is_stopped_by_its_limit(self):
        for name in rows(SOURCES):
            with self.subTest(name):
                self.fresh()
                added, headers, options, says = SOURCES[name]
                options, says = for_this_processor(options, says)
                self.source(added, headers)
                argv = [args.command, "check", *options, self.folder]
                started = time.monotonic()
                # A terminal as a learner's names itself.
                status, written = terminal.at_terminal(argv, self.work,
                                                       dict(self.env, TERM="xterm-256color"))
                seconds = time.monotonic() - started
                output = terminal.as_shown(written.decode("utf-8", "backslashreplace"))
                # While the views run, a terminal shows which, on a line it
                # erases.
                self.assertIn(b"running: ", written, "no word of which views run\n" + output)
                self.assertLess(seconds, timing.scaled(timing.CHECK_ENDS_WITHIN), output)
                self.assertEqual(status, 1, output)
                self.assertIn("\nnot fixed: ", output)
                if says:
                    self.assertTrue(any(words in output for words in
                                        (says if isinstance(says, tuple) else (says,))),
                                    f"it does not say {says!r}\n{output}")
                self.assertLeftNothing()
                if name == "reaches-home":
                    probe = confined.probe()
                    if not probe.works:
                        self.skipTest(f"{name}: no sandbox can be made here: {probe.cause}")
                    self.assertNotIn("the user's secret", output)
                    self.assertFalse(os.path.exists(self.written), "the program wrote the home")


class Stopped(Check):

    def test_a_signal_stops_the_check_at_once(self):
        for name in rows(STOPS):
            with self.subTest(name):
                self.fresh()
                # Stopped while the program loops under the views.
                self.source(SOURCES["loops"][0])
                argv = [args.command, "check", self.folder]
                with subprocess.Popen(argv, cwd=self.work, env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT) as check:
                    time.sleep(4)
                    check.send_signal(signal.Signals[name])
                    stopped = time.monotonic()
                    try:
                        output, _ = check.communicate(
                            timeout=timing.scaled(timing.CHECK_ENDS_WITHIN))
                    except subprocess.TimeoutExpired:
                        check.kill()
                        output, _ = check.communicate()
                    seconds = time.monotonic() - stopped
                output = output.decode("utf-8", "backslashreplace")
                self.assertLess(seconds, timing.scaled(timing.STOPPED_ENDS_WITHIN), output)
                self.assertEqual(check.returncode, STOPS[name], output)
                self.assertNotIn("Traceback", output)
                self.assertLeftNothing()


class WithoutSandbox(Check):

    def test_check_says_there_is_no_sandbox(self):
        if not args.deny_syscalls:
            self.skipTest("no --deny-syscalls")
        for name in rows(WITHOUT_SANDBOX):
            with self.subTest(name):
                self.fresh()
                options, status, first, last = WITHOUT_SANDBOX[name]
                options, _ = for_this_processor(options, None)
                self.source()
                argv = [os.path.abspath(args.deny_syscalls), "namespaces", "--",
                        args.command, "check", *options, self.folder]
                result = subprocess.run(argv, cwd=self.work, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
                output = result.stdout.decode("utf-8", "backslashreplace")
                lines = output.splitlines()
                self.assertEqual(result.returncode, status, output)
                self.assertTrue(lines and lines[0].startswith(first) and "; " in lines[0],
                                f"its first line is not {first!r}..., with the cause's fix\n"
                                + output)
                if last is None:
                    self.assertEqual(len(lines), 1, output)
                else:
                    self.assertRegex(lines[-1], rf"(exercise \S+: )?{last}: ")
                self.assertLeftNothing()


if __name__ == "__main__":
    if rest[:1] != ["--list"] and (not args.command or not args.specimen):
        parser.error("--command and --specimen, or --list")
    cases.main({**{name: ("Bounded", name) for name in SOURCES},
                **{f"stopped-by-{name}": ("Stopped", name) for name in STOPS},
                **{name: ("WithoutSandbox", name) for name in WITHOUT_SANDBOX}}, rest)
