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
        [--deny-syscalls DENY_SYSCALLS] CASE
    check_bounded_test.py --list

DENY_SYSCALLS is tests/deny_syscalls.cpp, built: the case without a
sandbox needs it.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from heapdemo_lab import confined, terminal

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--command", help="heapdemo-exercise")
parser.add_argument("--specimen", help="heapdemo's own source")
parser.add_argument("--deny-syscalls", help="tests/deny_syscalls.cpp, built")
parser.add_argument("--list", action="store_true", help="the cases, one a line")
parser.add_argument("case", nargs="?")
args = parser.parse_args()

PRINT = '    std::printf("%s", buffer2);\n'
HEADERS = "#include <cstring>\n"
# The words a source's change puts in: (after the line that prints, the
# headers it needs, the check's own words, the words the check must say,
# or a tuple of words it may say).
SOURCES = {
    # Its processor time's limit, or, where others hold the processors
    # (as in CI), its wall time's first.
    "loops": ("    for (;;) {}\n", "", [], ("used more than", "ran longer than")),
    # --timeout moves both limits of time: here processor time's below its
    # default, which a loop given a whole processor reaches first.
    "loops-given-a-timeout": ("    for (;;) {}\n", "", ["--timeout", "20"],
                              ("used more than {cpu:g} s", "ran longer than {wall:g} s")),
    "floods": ("    for (long i = 0; i < 4000000; i++) std::printf(\"%s\", buffer2);\n", "", [],
               "wrote more than"),
    "leaves-a-child": ("    if (fork() == 0) { setsid(); sleep(600); }\n",
                       "#include <unistd.h>\n", ["--timeout", "10"], "ran longer than {wall:g} s"),
    "reads-its-input": ("    { char c; while (read(0, &c, 1) != 0) {} }\n    sleep(600);\n",
                        "#include <unistd.h>\n", ["--timeout", "10"], "ran longer than {wall:g} s"),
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
CASES = list(SOURCES) + [f"stopped-by-{name}" for name in STOPS] + list(WITHOUT_SANDBOX)
# How many times slower this processor is than a real one (an emulated
# one's, CI_TIME_FACTOR): a check may take as many times as long, and the
# runs of a program that is not stopped by a limit of its own are given as
# many times their limits of time.
FACTOR = float(os.environ.get("CI_TIME_FACTOR", "1"))


def for_this_processor(options, says):
    """OPTIONS and SAYS with their limits of time made for this processor:
    SAYS's {wall} and {cpu} are the limits --timeout sets."""
    if options[:1] == ["--timeout"]:
        wall = float(options[1]) * FACTOR
        options = ["--timeout", f"{wall:g}", *options[2:]]
    elif FACTOR != 1 and says is None:
        wall = confined.LIMITS.wall * FACTOR
        options = ["--timeout", f"{wall:g}", *options]
    else:
        return options, says
    # What heapdemo-exercise(1) promises, written here as it says it, not
    # taken from the code that keeps it: processor time in proportion.
    limits = {"wall": wall, "cpu": wall * confined.LIMITS.cpu / confined.LIMITS.wall}
    if isinstance(says, str):
        says = says.format(**limits)
    elif says is not None:
        says = tuple(words.format(**limits) for words in says)
    return options, says
if args.list:
    print("\n".join(CASES))
    sys.exit(0)
if args.case not in CASES or not args.command or not args.specimen \
        or args.case in WITHOUT_SANDBOX and not args.deny_syscalls:
    parser.error(f"a case of {', '.join(CASES)}, with --command and --specimen "
                 f"(and --deny-syscalls for {', '.join(WITHOUT_SANDBOX)})")

failures = []
# Whether a part of the case could not be held here.
skipped = False


def fail(what, output=""):
    failures.append(what)
    print(f"FAILED: {args.case}: {what}\n" + "".join(f"  | {line}\n"
                                                  for line in output.splitlines()[-30:]))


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


with tempfile.TemporaryDirectory(prefix="check-bounded.") as work:
    home, scratch, folder = (os.path.join(work, name) for name in ("home", "tmp", "exercise"))
    for path in (home, scratch, folder):
        os.mkdir(path)
    with open(args.specimen, encoding="utf-8") as f:
        source = f.read()
    name = args.case if args.case in SOURCES else "loops"
    added, headers, options, says = SOURCES[name]
    options, says = for_this_processor(options, says)
    if args.case in WITHOUT_SANDBOX:
        added, headers = "", ""
    with open(os.path.join(folder, "heapdemo.cpp"), "w", encoding="utf-8") as f:
        f.write(source.replace(PRINT, PRINT + added).replace(HEADERS, HEADERS + headers))
    secret, written = os.path.join(home, "secret"), os.path.join(home, "written")
    with open(secret, "w", encoding="utf-8") as f:
        f.write("the user's secret\n")
    env = dict(os.environ, HOME=home, TMPDIR=scratch, SECRET=secret, WRITTEN=written)
    argv = [args.command, "check", *options, folder]
    started = time.monotonic()
    if args.case in SOURCES:
        status, written = terminal.at_terminal(argv, work, env)
        seconds = time.monotonic() - started
        output = terminal.as_shown(written.decode("utf-8", "backslashreplace"))
        # While the views run, a terminal shows which, on a line it erases.
        if b"running: " not in written:
            fail("no word of which views run, while they run", output)
        if seconds > 60 * FACTOR:
            fail(f"it took {seconds:.0f} s", output)
        if status != 1 or "\nnot fixed: " not in output:
            fail(f"exit status {status}, not 'not fixed'", output)
        if says and not any(words in output for words in
                            (says if isinstance(says, tuple) else (says,))):
            fail(f"it does not say {says!r}", output)
        if name == "reaches-home":
            sandboxed = confined.probe().works
            if not sandboxed:
                print(f"SKIP: {name}: no sandbox can be made here: "
                      f"{confined.probe().cause}")
                skipped = True
            elif "the user's secret" in output or os.path.exists(written):
                fail("the program read or wrote the user's home", output)
    elif args.case in WITHOUT_SANDBOX:
        options, status, first, last = WITHOUT_SANDBOX[args.case]
        options, _ = for_this_processor(options, None)
        argv = [os.path.abspath(args.deny_syscalls), "namespaces", "--",
                args.command, "check", *options, folder]
        result = subprocess.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        seconds = time.monotonic() - started
        output = result.stdout.decode("utf-8", "backslashreplace")
        lines = output.splitlines()
        if result.returncode != status:
            fail(f"exit status {result.returncode}, not {status}", output)
        if not lines or not lines[0].startswith(first) or "; " not in lines[0]:
            fail(f"its first line is not {first!r}..., with the cause's fix", output)
        if last is None and len(lines) != 1:
            fail("more than the one line of its cause", output)
        if last is not None and not re.match(rf"(exercise \S+: )?{last}: ", lines[-1]):
            fail(f"its last line is not {last!r}", output)
    else:
        # Stopped while the program loops under the views.
        with subprocess.Popen(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as check:
            time.sleep(4)
            number = args.case.rsplit("-", 1)[1]
            check.send_signal(signal.Signals[number])
            stopped = time.monotonic()
            try:
                output, _ = check.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                check.kill()
                output, _ = check.communicate()
            seconds = time.monotonic() - stopped
        output = output.decode("utf-8", "backslashreplace")
        if seconds > 5:
            fail(f"it took {seconds:.1f} s to stop", output)
        if check.returncode != STOPS[number]:
            fail(f"exit status {check.returncode}, not {STOPS[number]}", output)
        if "Traceback" in output:
            fail("a traceback", output)
        seconds = time.monotonic() - started
    # Nothing of the check is left: no process, and its temporary folder
    # empty, the tools' own files (valgrind's vgdb pipes) too.
    time.sleep(0.5)
    running = left_running(scratch) + left_running(folder)
    if running:
        fail("processes left: " + "; ".join(running))
        for line in running:
            os.kill(int(line.split()[0]), signal.SIGKILL)
    left = os.listdir(scratch)
    if left:
        fail(f"left in its temporary folder: {', '.join(sorted(left))}")
    shutil.rmtree(scratch, ignore_errors=True)
if not failures:
    print(f"ok: {args.case}: {seconds:.1f} s")
# A case that could not be held here is reported as skipped (77).
sys.exit(1 if failures else 77 if skipped else 0)
