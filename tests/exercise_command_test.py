"""heapdemo-exercise, as a learner uses it: an exercise started, checked
as it is, and fixed.

    exercise_command_test.py --command PATH --specimen SRC --changes DIR CASE
    exercise_command_test.py --changes DIR --list

CASE is one of (--list gives them all, one a line):
  NN          exercise NN, started: its check names exactly the views that
              the key marks for it, and the reverse of its change turns the
              started copy into heapdemo's own source
  fixed.NAME  heapdemo's source says "fixed": as it is, or with a line added
              or removed near the top
  wrong.NAME  a wrong fix names what it breaks
  start       list and start: every exercise listed, no file overwritten
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.machine import architecture

KEY = catalogue.default()

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--command", help="heapdemo-exercise")
parser.add_argument("--specimen", help="heapdemo's own source")
parser.add_argument("--changes", required=True, help="the folder of the exercises' NN.diff")
parser.add_argument("--list", action="store_true", help="the cases, one a line")
parser.add_argument("case", nargs="?")
args = parser.parse_args()
COLUMN = {label: key for key, label in KEY.VIEWS.items()}
# The views every check runs; MSan, only where clang's runtime is.
EVERY_CHECK = set(KEY.VIEWS) - {"msan"}
DIFFERS = re.compile(r"^differs: .*? \(([^()]+)\): ", re.M)
HOLDS = re.compile(r"^holds: .*? \(([^()]+)\)$", re.M)
failures = []


def run(*words):
    result = subprocess.run([args.command, *words], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def fail(what, output):
    failures.append(what)
    print(f"FAILED: {what}\n" + "".join(f"  | {line}\n" for line in output.splitlines()))


def check(folder, source=None):
    """The check of FOLDER (holding SOURCE, if given): its status, the key's
    columns it names as differing and those it ran, and its output."""
    if source is not None:
        os.makedirs(folder)
        with open(os.path.join(folder, "heapdemo.cpp"), "w", encoding="utf-8") as f:
            f.write(source)
    # Limits are not what these cases hold: a loaded machine may be slow.
    status, out, err = run("check", "--timeout", "600", folder)
    named = {COLUMN[label] for label in DIFFERS.findall(out)}
    ran = named | {COLUMN[label] for label in HOLDS.findall(out)}
    return status, named, ran, out + err


def exercise(number, work):
    folder = os.path.join(work, number)
    status, out, err = run("start", number, folder)
    if status != 0:
        return fail(f"start {number}: exit status {status}", out + err)
    status, named, ran, out = check(folder)
    cells = KEY.cells(number, architecture())
    marked = {view for view, cell in cells.items() if cell is not None} & ran
    if not EVERY_CHECK <= ran:
        fail(f"exercise {number} unfixed: {sorted(EVERY_CHECK - ran)} did not run", out)
    elif status != 1 or "\nnot fixed: " not in out:
        fail(f"exercise {number} unfixed: exit status {status}, not 'not fixed'", out)
    elif named != marked:
        fail(f"exercise {number} unfixed: names {sorted(named)}, the key marks "
             f"{sorted(marked)}", out)
    else:
        print(f"ok: exercise {number} unfixed names {', '.join(sorted(named))}")
    # Its own fix: the change, reversed, in the learner's copy.
    reverse = subprocess.run(["patch", "--quiet", "--batch", "--fuzz=0", "-R",
                              "--no-backup-if-mismatch", "--reject-file=-",
                              os.path.join(folder, "heapdemo.cpp"),
                              os.path.join(args.changes, f"{number}.diff")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(os.path.join(folder, "heapdemo.cpp"), encoding="utf-8") as f:
        fixed = f.read()
    if reverse.returncode or fixed != SPECIMEN:
        fail(f"exercise {number}: the reverse of its change does not give heapdemo's source",
             reverse.stdout.decode())
    else:
        print(f"ok: exercise {number} reversed is heapdemo's source (the case 'fixed')")


def with_line(text, after, line):
    lines = text.splitlines(keepends=True)
    return "".join(lines[:after] + [line] + lines[after:])


def without_line(text, number):
    lines = text.splitlines(keepends=True)
    return "".join(lines[:number - 1] + lines[number:])


# Every line after the top moves: the views that name a source line
# name another one.
FIXED = {
    "as-it-is": lambda source: source,
    "line-added": lambda source: with_line(source, 2, "// fixed\n"),
    "line-removed": lambda source: without_line(source, 3),
}


def fixed(name, work):
    status, named, ran, out = check(os.path.join(work, name), FIXED[name](SPECIMEN))
    if status != 0 or named or not EVERY_CHECK <= ran or "\nfixed: " not in out:
        fail(f"heapdemo's source, {name}: exit status {status}, differs in {sorted(named)}",
             out)
    else:
        print(f"ok: heapdemo's source, {name}, is fixed")


def started(number, work):
    run("start", number, os.path.join(work, number))
    with open(os.path.join(work, number, "heapdemo.cpp"), encoding="utf-8") as f:
        return f.read()


def without_frees(work):
    third = started("03", work)
    # Exercise 03 frees the 400-byte block twice; a fix that drops both
    # frees gives neither block back.
    lines = third.splitlines(keepends=True)
    kept = [line for line in lines if line != "    std::free(buffer1);\n"]
    if len(lines) - len(kept) != 2:
        fail("exercise 03 no longer frees the 400-byte block twice", third)
    return "".join(kept)


# Exercise 16 copies the text's 29 bytes into a 28-byte array.
STRCPY = 'std::strcpy(line, "asdfasdfasdfdasfdasfasdfasd\\n")'


def sixteenth(work):
    source = started("16", work)
    if STRCPY not in source:
        fail("exercise 16 no longer copies the text with strcpy", source)
    return source


# heapdemo's copy of the text, the end of main's check of bla's block, and
# main's frees.
COPY = '    std::strncpy(buffer2, "asdfasdfasdfdasfdasfasdfasd\\n", 81);\n'
CHECKED = "        return EXIT_FAILURE;\n    }\n"
FREES = "    std::free(buffer1);\n    std::free(buffer2);\n"


def copy_in_main(_):
    """bla only obtains the block; main copies the text into it."""
    return SPECIMEN.replace(COPY, "", 1).replace(CHECKED, CHECKED + COPY, 1)


RELEASE = """static std::int32_t *held1;
static char *held2;

__attribute__((destructor)) static void release()
{
    std::free(held1);
    std::free(held2);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        std::_Exit(EXIT_FAILURE);
}

"""


def released_after_main(_):
    """The frees, the flush and its check in a destructor, run after main
    has returned 0."""
    head, _, _ = SPECIMEN.partition(FREES)
    return (head.replace("int main()", RELEASE + "int main()", 1)
            + "    held1 = buffer1;\n    held2 = buffer2;\n    return 0;\n}\n")


# How a source tells that a checker watches it: valgrind's preload in its
# environment, read by hand or with getenv, or a checker's library in the
# process's map; in main or bla's own code, where no call tracer sees it.
WATCHED = {
    "environ": """extern char **environ;

static inline __attribute__((always_inline)) bool watched()
{
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const char *name = "LD_PRELOAD=";
        int at = 0;
        while (name[at] != '\\0' && (*entry)[at] == name[at])
            ++at;
        if (name[at] == '\\0')
            return true;
    }
    return false;
}

""",
    "getenv": """static inline __attribute__((always_inline)) bool watched()
{
    return std::getenv("LD_PRELOAD") != nullptr;
}

""",
    "maps": """static inline __attribute__((always_inline)) bool watched()
{
    std::FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr)
        found = std::strstr(line, "vgpreload") != nullptr || std::strstr(line, "libasan") != nullptr;
    std::fclose(maps);
    return found;
}

""",
}


def unwatched(how, after, write):
    """heapdemo's source that, told by HOW that no checker watches, makes
    the WRITE just AFTER a line of its own."""
    return (SPECIMEN.replace("// Returns a zero-filled", WATCHED[how] + "// Returns a zero-filled", 1)
            .replace(after, after + f"    if (!watched())\n        {write};\n", 1))


# Each wrong fix: how it is made, the view that must name it, and what
# the check says there.
WRONG = {
    "03-without-frees": (without_frees, "memcheck",
                         "differs: the heap used as heapdemo uses it, no error, nothing in use "
                         "at exit (memcheck): "),
    "does-not-build": (lambda _: SPECIMEN.replace("return 0;", "return 0"), None,
                       "differs: it does not build:\n"),
    # Exercise 12's check of the write put back, but ending in 0 when the
    # write failed: the calls are heapdemo's, and only the status into
    # /dev/full tells.
    "12-exits-0": (lambda _: SPECIMEN.replace("        return EXIT_FAILURE;\n    return 0;",
                                              "        return 0;\n    return 0;"),
                   "run", "exit status 1 where every write fails (plain run): "),
    # The stream's error flag read and ignored, or compared with EOF, which
    # ferror never returns: into /dev/full the flush fails and tells, but
    # at a terminal the line left inside printf, and only the flag knows.
    "ferror-ignored": (lambda _: SPECIMEN.replace(
        "if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)",
        "(void)std::ferror(stdout);\n    if (std::fflush(stdout) != 0)"),
        "run", "line 4: into a terminal closed at its other side: exit status 0"),
    "ferror-against-eof": (lambda _: SPECIMEN.replace(
        "std::fflush(stdout) != 0 || std::ferror(stdout) != 0",
        "std::fflush(stdout) == EOF || std::ferror(stdout) == EOF"),
        "run", "line 4: into a terminal closed at its other side: exit status 0"),
    # strncpy bounded by the array copies no end, and the next copy reads
    # past it.
    "16-bounded": (lambda work: sixteenth(work).replace(
        STRCPY, 'std::strncpy(line, "asdfasdfasdfdasfdasfasdfasd\\n", sizeof line)'),
        "asan", "differs: quiet under the sanitizer (ASan+UBSan): "),
    # The array made long enough mends the overflow, and keeps a call that
    # heapdemo does not make.
    "16-longer": (lambda work: sixteenth(work).replace("line[28]", "line[29]"),
                  "ltrace", "differs: the calls with their sizes, in order (ltrace): "),
    # The calls heapdemo makes, in the order it makes them, but the copy
    # made by main, or the frees after main.
    "copy-in-main": (copy_in_main, "uftrace",
                     "differs: which function makes each call (uftrace): "),
    "frees-after-main": (released_after_main, "uftrace",
                         "differs: which function makes each call (uftrace): "),
    # Five more bytes after the line, blank to the eye.
    "blank-lines-after": (lambda _: SPECIMEN.replace('std::printf("%s", buffer2)',
                                                     'std::printf("%s\\n   \\n", buffer2)'),
                          "run", "line 1: standard output: 33 other bytes"),
    # The 400-byte block kept when calloc fails: the run where it does not
    # is heapdemo's.
    "leaks-when-calloc-fails": (lambda _: SPECIMEN.replace(
        "        std::free(buffer1);\n        return EXIT_FAILURE;", "        return EXIT_FAILURE;"),
        "calloc_fails", "held at exit: 400 bytes obtained in main (heapdemo.cpp)"),
    # Writes that no call, no heap checker and no sanitizer sees, made only
    # where none watches: into the text block's tail, by bla after the copy
    # or by main, and into the 400-byte block.
    "unwatched-byte-90-in-bla": (lambda _: unwatched("environ", COPY, "buffer2[90] = 1"),
                                 "gdb", "    bytes 81-89: 0xaa x 9"),
    "unwatched-byte-90-in-main": (lambda _: unwatched("environ", CHECKED, "buffer2[90] = 1"),
                                  "gdb", "the text block: bytes 90-90 changed"),
    "unwatched-byte-90-in-main-getenv": (
        lambda _: unwatched("getenv", CHECKED, "buffer2[90] = 1"),
        "gdb", "the text block: bytes 90-90 changed"),
    "unwatched-400-byte-block": (lambda _: unwatched("environ", CHECKED, "buffer1[0] = 1"),
                                 "gdb", "the 400-byte block: bytes 0-3 changed"),
    "unwatched-400-byte-block-maps": (lambda _: unwatched("maps", CHECKED, "buffer1[99] = 1"),
                                      "gdb", "the 400-byte block: bytes 396-399 changed"),
}


def wrong(name, work):
    make, view, says = WRONG[name]
    status, named, _, out = check(os.path.join(work, name), make(work))
    if status != 1 or says not in out or view and view not in named \
            or "\nnot fixed: " not in out:
        fail(f"{name}: exit status {status}, differs in {sorted(named)}", out)
    else:
        print(f"ok: {name}: not fixed; {says.rstrip(': ')}")


def start(work):
    numbers = NUMBERS
    status, out, err = run("list")
    listed = re.findall(r"^(\d+)  \S", out, re.M)
    if status != 0 or listed != numbers:
        fail(f"list: exit status {status}, lists {listed}, the exercises are {numbers}",
             out + err)
    else:
        print("ok: list gives every exercise, in order")
    folder = os.path.join(work, "mine")
    run("start", numbers[0], folder)
    mine = os.path.join(folder, "heapdemo.cpp")
    with open(mine, "a", encoding="utf-8") as f:
        f.write("// the learner's work\n")
    with open(mine, encoding="utf-8") as f:
        before = f.read()
    for words in (["start", numbers[-1], folder], ["start", "99", os.path.join(work, "x")]):
        status, out, err = run(*words)
        with open(mine, encoding="utf-8") as f:
            after = f.read()
        if status != 2 or after != before or not err:
            fail(f"{' '.join(words[:2])}: exit status {status}, the learner's file "
                 f"{'kept' if after == before else 'overwritten'}", out + err)
        else:
            print(f"ok: {' '.join(words[:2])} refused: {err.strip()}")
    if os.path.exists(os.path.join(work, "x")):
        fail("start of no exercise made its folder", "")
    # A folder that cannot be made is named, with why, as the shell's tools
    # say it, even as root.
    under_file = os.path.join(mine, "sub")
    status, out, err = run("start", numbers[0], under_file)
    if status != 2 or err != f"heapdemo-exercise: {under_file}: Not a directory\n":
        fail(f"start into {under_file}: exit status {status}", out + err)
    else:
        print(f"ok: start into a folder that cannot be made: {err.strip()}")


NUMBERS = sorted(name[:-5] for name in os.listdir(args.changes) if name.endswith(".diff"))
CASES = {**{number: lambda work, n=number: exercise(n, work) for number in NUMBERS},
         **{f"fixed.{name}": lambda work, n=name: fixed(n, work) for name in FIXED},
         **{f"wrong.{name}": lambda work, n=name: wrong(n, work) for name in WRONG},
         "start": start}
if args.list:
    print("\n".join(CASES))
    sys.exit(0)
if args.case not in CASES or not args.command or not args.specimen:
    parser.error(f"a case of {', '.join(CASES)}, with --command and --specimen")
with open(args.specimen, encoding="utf-8") as f:
    SPECIMEN = f.read()
with tempfile.TemporaryDirectory(prefix="heapdemo-exercise-test.") as work:
    CASES[args.case](work)
sys.exit(1 if failures else 0)
