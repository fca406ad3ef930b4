"""heapdemo-exercise, as a learner uses it: an exercise started, checked
as it is, and fixed.

    exercise_command_test.py --command PATH --specimen SRC --changes DIR CASE
    exercise_command_test.py --changes DIR --list

CASE is one of (--list gives them all, one a line):
  NN          exercise NN, started: its check names the exercise and exactly
              the views that the key marks for it, and the reverse of its
              change turns the started copy into heapdemo's own source
  fixed.NAME  heapdemo's source says "fixed": as it is, or with a line added
              or removed near the top
  wrong.NAME  a wrong fix names what it breaks
  start       list and start: every exercise listed, no file overwritten
  done        a fixed exercise is done for its user, and list says so
  reset       reset puts the exercise back, and keeps each version before
  hints       each exercise's hints, step by step, for each user apart
  folders.NAME  check of many folders, and of one, as lines or JSON: each
              folder's verdict and the exit status of the worst
  watch.WHEN  watch at a terminal: a save is checked again, and Ctrl-C
              ends it, while it waits or while it checks
  colour      colour at a terminal only, and never with NO_COLOR
  terms       check explains each word where it first uses it

Each case has a state folder of its own (XDG_STATE_HOME).
"""

import argparse
import difflib
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from heapdemo_lab import confined
from heapdemo_lab.compare import compare
from heapdemo_lab.exercises import catalogue, terms, verdict
from heapdemo_lab.machine import architecture
from heapdemo_lab.terminal import at_terminal, read_some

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


# How many times slower this processor is than a real one (an emulated
# one's, CI_TIME_FACTOR): check and watch give each run as many times
# their limits of time, and the cases wait as many times as long.
FACTOR = float(os.environ.get("CI_TIME_FACTOR", "1"))


def command(*words):
    """heapdemo-exercise with WORDS, its limits of time made for this
    processor's speed."""
    if FACTOR != 1 and words[0] in ("check", "watch"):
        words = (words[0], "--timeout", f"{confined.LIMITS.wall * FACTOR:g}", *words[1:])
    return [args.command, *words]


def run(*words, env=None):
    result = subprocess.run(command(*words), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=300 * FACTOR, env=env)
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
    elif status != 1 or not re.search(f"^exercise {number}: not fixed: ", out, re.M):
        fail(f"exercise {number} unfixed: exit status {status}, not 'exercise {number}: "
             f"not fixed'", out)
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
    # Exercise 12's check of the write put back, but ending in 0 when the
    # write failed: the calls are heapdemo's, and only the status into
    # /dev/full tells.
    "12-exits-0": (lambda _: SPECIMEN.replace("        return EXIT_FAILURE;\n    return 0;",
                                              "        return 0;\n    return 0;"),
                   "run", "where every write fails (plain run): line 3: into /dev/full: exit status 0"),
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
                  "calls", "differs: the calls with their sizes, in order (ltrace): "),
    # The calls heapdemo makes, in the order it makes them, but the copy
    # made by main, or the frees after main.
    "copy-in-main": (copy_in_main, "call_tree",
                     "differs: which function makes each call (uftrace): "),
    "frees-after-main": (released_after_main, "call_tree",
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
                                 "text_block", "    bytes 81-89: 0xaa x 9"),
    "unwatched-byte-90-in-main": (lambda _: unwatched("environ", CHECKED, "buffer2[90] = 1"),
                                  "text_block", "the text block: bytes 90-90 changed"),
    "unwatched-byte-90-in-main-getenv": (
        lambda _: unwatched("getenv", CHECKED, "buffer2[90] = 1"),
        "text_block", "the text block: bytes 90-90 changed"),
    "unwatched-400-byte-block": (lambda _: unwatched("environ", CHECKED, "buffer1[0] = 1"),
                                 "text_block", "the 400-byte block: bytes 0-3 changed"),
    "unwatched-400-byte-block-maps": (lambda _: unwatched("maps", CHECKED, "buffer1[99] = 1"),
                                      "text_block", "the 400-byte block: bytes 396-399 changed"),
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
    listed = re.findall(r"^(\d+)  (?:done|    )  \S", out, re.M)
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


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def start_in(number, folder, source=None):
    """Exercise NUMBER started in FOLDER, its source then made SOURCE if
    given."""
    status, out, err = run("start", number, folder)
    if status != 0:
        fail(f"start {number} {folder}: exit status {status}", out + err)
    if source is not None:
        write(os.path.join(folder, "heapdemo.cpp"), source)
    return folder


def listed_done(env=None):
    """The exercises that list marks done."""
    status, out, err = run("list", env=env)
    rows = re.findall(r"^(\d\d)  (done|    )  \S", out, re.M)
    if status != 0 or [number for number, _ in rows] != NUMBERS:
        fail(f"list: exit status {status}, rows {rows}", out + err)
    return {number for number, mark in rows if mark == "done"}


def done(work):
    fixed_one, left = NUMBERS[1], NUMBERS[2]
    for number in (fixed_one, left):
        folder = start_in(number, os.path.join(work, number))
        mark = os.path.join(folder, ".heapdemo-exercise")
        if not os.path.isfile(mark) or read(mark).strip() != number:
            fail(f"start {number} records no exercise {number} in {mark}", "")
    write(os.path.join(work, fixed_one, "heapdemo.cpp"), SPECIMEN)
    if listed_done():
        fail("list marks an exercise done before any check", "")
    for number, status, said in ((fixed_one, 0, "fixed"), (left, 1, "not fixed")):
        got, _, _, out = check(os.path.join(work, number))
        if got != status or not re.search(f"^exercise {number}: {said}: ", out, re.M):
            fail(f"check of exercise {number}: exit status {got}, not 'exercise {number}: "
                 f"{said}'", out)
    marked = listed_done()
    if marked != {fixed_one}:
        fail(f"list marks {sorted(marked)} done; only {fixed_one} is fixed", "")
    else:
        print(f"ok: check names each exercise, and list marks done {fixed_one} alone")
    # Another user, by HOME alone: nothing done yet, and then the
    # exercise fixed in that user's own ~/.local/state.
    home = os.path.join(work, "home")
    os.mkdir(home)
    env = {key: value for key, value in os.environ.items() if key != "XDG_STATE_HOME"}
    env["HOME"] = home
    theirs = listed_done(env)
    run("check", os.path.join(work, fixed_one), env=env)
    kept = os.path.join(home, ".local", "state", "heapdemo")
    if theirs or listed_done(env) != {fixed_one} or not os.path.isdir(kept):
        fail(f"another user: done before {sorted(theirs)}, after {sorted(listed_done(env))}, "
             f"kept in {kept}: {os.path.isdir(kept)}", "")
    else:
        print(f"ok: another user's progress is that user's own, in {kept}")


def reset(work):
    number = NUMBERS[0]
    folder = start_in(number, os.path.join(work, "mine"))
    source = os.path.join(folder, "heapdemo.cpp")
    original = read(source)
    versions = []
    for n in (1, 2):
        versions.append(original + f"// the learner's version {n}\n")
        write(source, versions[-1])
        status, out, err = run("reset", folder)
        kept = f"{source}.{n}"
        if (status != 0 or read(source) != original or not os.path.isfile(kept)
                or read(kept) != versions[-1]):
            fail(f"reset {n}: exit status {status}, the source put back: "
                 f"{read(source) == original}, kept as {kept}: {os.path.isfile(kept)}", out + err)
        else:
            print(f"ok: reset keeps the learner's version as {os.path.basename(kept)}")
    if read(f"{source}.1") != versions[0]:
        fail("a second reset wrote over the version the first kept", "")
    # Nothing to keep where the source is the exercise's.
    status, out, err = run("reset", folder)
    if status != 0 or os.path.exists(f"{source}.3"):
        fail(f"reset of the source as started: exit status {status}, kept a copy", out + err)
    status, out, err = run("start", number, folder)
    if status != 2 or "reset" not in err or read(source) != original:
        fail(f"start into a used folder: exit status {status}, says {err!r}", out + err)
    else:
        print(f"ok: start into a used folder refuses: {err.strip()}")
    status, out, err = run("reset", os.path.join(work, "none"))
    if status != 2 or not err:
        fail(f"reset of a folder without an exercise: exit status {status}", out + err)


def hints_of(number, steps=4):
    """What each of STEPS calls of hint NUMBER says."""
    said = []
    for _ in range(steps):
        status, out, err = run("hint", number)
        if status != 0:
            fail(f"hint {number}: exit status {status}", out + err)
        said.append(out)
    return said


def after(text, head):
    """The indented lines after the line that ends with HEAD."""
    lines = text.splitlines()
    at = next((i for i, line in enumerate(lines) if line.endswith(head)), len(lines))
    block = []
    for line in lines[at + 1:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


def changed_lines(source):
    """The lines of an exercise's SOURCE that differ from heapdemo's, and
    those on each side of where heapdemo's lines are gone, by number."""
    lines = set()
    matcher = difflib.SequenceMatcher(None, SPECIMEN.splitlines(), source, autojunk=False)
    for tag, _, _, first, last in matcher.get_opcodes():
        if tag != "equal":
            lines.update(range(first + 1, last + 1) if last > first else (first, first + 1))
    return lines


def first_hint_shows(number, said):
    """Whether the view that the first hint names shows the fault by the
    key, run by the command it gives: a problem, or None; and the view."""
    found = re.search(r"look at it in the view (.+?)(?:, under \S+)?: there heapdemo promises",
                      said)
    view = COLUMN.get(found.group(1)) if found else None
    if view is None or view not in KEY.LAB_VIEWS:
        return f"it names no lab view: {found and found.group(1)}", view
    cell = KEY.cells(number, architecture())[view]
    if cell is None:
        return f"the key marks {view} clean for exercise {number}", view
    command = after(said, "Its command:")
    program = next((word for word in shlex.split(command[0])
                    if word.endswith(f"exercise-{number}")), None) if command else None
    if program is None:
        return f"its command names no exercise-{number}: {command}", view
    with tempfile.TemporaryDirectory(prefix="hint-view.") as cwd:
        result = subprocess.run(["bash", "-o", "pipefail", "-c", command[0]], cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=300,
                                env=dict(os.environ, LC_ALL="C"))
    outcome = compare(verdict.lab_view(view), result.returncode,
                      result.stdout.decode("utf-8", "backslashreplace"), program,
                      verdict.SOURCE_DIR)
    if not KEY.shows(cell, outcome.got + [verdict.ending(outcome.status)],
                     outcome.want + [verdict.ending(0)]):
        return (f"{command[0]} does not show {KEY.describe(cell)}:\n"
                + "\n".join(outcome.got)), view
    return None, view


def hints(work):
    for number in NUMBERS:
        said = hints_of(number)
        steps = [re.findall(rf"^exercise {number}, hint (\d) of 3", text, re.M) for text in said]
        problems = []
        if steps != [["1"], ["2"], ["3"], ["3"]]:
            problems.append(f"steps {steps}, not 1, 2, 3 and 3 again")
        if said[1].split(":", 1)[1:] == said[0].split(":", 1)[1:]:
            problems.append("the second hint is the first")
        shows, view = first_hint_shows(number, said[0])
        if shows:
            problems.append(f"the first hint's view: {shows}")
        # The second: the key's line in that view.
        cell = KEY.cells(number, architecture()).get(view)
        lines = [cell.line] if isinstance(cell, catalogue.Lacks) else \
            [cell] if isinstance(cell, str) else cell or []
        if not lines or any(f"    {line.strip()}\n" not in said[1] for line in lines):
            problems.append(f"the second hint gives not the key's line, {KEY.describe(cell)}")
        # The last: lines of the exercise's change, in the source as start
        # gives it, in a function.
        source = read(os.path.join(start_in(number, os.path.join(work, number)),
                                   "heapdemo.cpp")).splitlines()
        place = re.search(r"the fault lies in (\w+), at lines? (\d+)(?:-\d+)?", said[2])
        quoted = [re.fullmatch(r"(\d+)\t(.*)", line) for line in after(said[2], ":")]
        if (not place or not quoted or not all(quoted)
                or any(source[int(m.group(1)) - 1] != m.group(2)
                       or int(m.group(1)) not in changed_lines(source) for m in quoted)
                or not any(re.match(rf"\S.*\b{place.group(1)}\(", line)
                           for line in source[:int(place.group(2))])):
            problems.append(f"the last names no function and lines of the change: {said[2]!r}")
        if problems:
            fail(f"hints of exercise {number}: " + "; ".join(problems), "".join(said))
        else:
            view = re.search(r"in the view (.+?)[,:]", said[0]).group(1)
            print(f"ok: exercise {number}'s hints: {view}, its line, then {place.group(0)}")
    # Each user's steps are that user's own.
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "another"))
    status, out, err = run("hint", NUMBERS[0], env=env)
    if not re.match(rf"exercise {NUMBERS[0]}, hint 1 of 3", out):
        fail("another user's first hint is not the first", out + err)


def prepared(work):
    """A folder of each kind: fixed, not fixed, does not build, and one
    without a source."""
    made = {
        "fixed": start_in("01", os.path.join(work, "fixed"), SPECIMEN),
        "not-fixed": start_in("02", os.path.join(work, "not-fixed")),
        "broken": start_in("03", os.path.join(work, "broken"),
                           SPECIMEN.replace("return 0;", "return 0")),
        "nothing": os.path.join(work, "nothing"),
    }
    os.mkdir(made["nothing"])
    return made


# What each kind of folder's check comes to, and the exercise it names.
KIND = {"fixed": ("fixed", "01"), "not-fixed": ("not fixed", "02"),
        "broken": ("does not build", "03"), "nothing": ("could not be checked", None)}
STATUS = {"fixed": 0, "not fixed": 1, "could not be checked": 2, "does not build": 3}
# The folders checked at once, and the exit status.
FOLDERS = {
    "all-fixed": (["fixed"], 0),
    "not-fixed": (["fixed", "not-fixed"], 1),
    "does-not-build": (["not-fixed", "broken", "fixed"], 3),
    "could-not-be-checked": (["broken", "nothing", "not-fixed"], 2),
    "one-does-not-build": (["broken"], 3),
    "one-could-not-be-checked": (["nothing"], 2),
}
# The views the key marks for the folder that is not fixed, exercise 02.
MARKED_02 = {KEY.VIEWS[view] for view, cell in KEY.cells("02", architecture()).items()
             if cell is not None and view in EVERY_CHECK}
LINE = re.compile(r"^(.+?): +(?:exercise (\d\d): )?(fixed|not fixed|does not build|"
                  r"could not be checked)(?:: (.*))?$")


def as_lines(kinds, folders, status, out, err):
    """What check of many folders printed, against what each is: problems."""
    problems = []
    lines = out.splitlines()
    found = [LINE.match(line) for line in lines]
    rows = [(m.group(1), m.group(2), m.group(3), m.group(4)) for m in found if m]
    want = [(folders[kind], KIND[kind][1], KIND[kind][0]) for kind in kinds]
    if [row[:3] for row in rows] != want:
        problems.append(f"its lines say {[row[:3] for row in rows]}, not {want}")
    for (folder, _, said, more) in rows:
        if said == "not fixed" and set((more or "").split(": ", 1)[-1].split(", ")) != MARKED_02:
            problems.append(f"{folder} names {more}, not {sorted(MARKED_02)}")
    counts = {verdict: sum(KIND[kind][0] == verdict for kind in kinds) for verdict in STATUS}
    if not lines or not all(f"{n} {verdict}" in lines[-1] or f"{n} do not build" in lines[-1]
                            for verdict, n in counts.items()):
        problems.append(f"its last line is no summary of {counts}")
    return problems


def as_json(kinds, folders, status, out, err):
    problems = []
    try:
        document = json.loads(out)
    except ValueError as error:
        return [f"standard output is not one JSON document: {error}"]
    got = [(entry["folder"], entry["exercise"], entry["verdict"]) for entry in document["folders"]]
    want = [(folders[kind], KIND[kind][1], KIND[kind][0]) for kind in kinds]
    if got != want:
        problems.append(f"its folders say {got}, not {want}")
    for entry in document["folders"]:
        if entry["verdict"] == "not fixed" and set(entry["differs"]) != MARKED_02:
            problems.append(f"{entry['folder']} differs in {entry['differs']}, not "
                            f"{sorted(MARKED_02)}")
        if any(not view["holds"] and not view["command"] for view in entry["views"]):
            problems.append(f"{entry['folder']}: a view that differs has no command")
        # Each view by its id in the lab's catalogue, once: the plain run at
        # a terminal by its own.
        ids = [view["view"] for view in entry["views"]]
        if entry["views"] and (len(set(ids)) != len(ids) or KEY.AT_TERMINAL not in ids
                               or not set(ids) - {KEY.AT_TERMINAL} <= set(KEY.VIEWS)):
            problems.append(f"{entry['folder']}: its views' ids are not the key's, each once: "
                            f"{ids}")
    counts = {verdict: sum(KIND[kind][0] == verdict for kind in kinds) for verdict in STATUS}
    if document["status"] != status or document["summary"] != {"folders": len(kinds), **counts}:
        problems.append(f"its status {document['status']}, summary {document['summary']}")
    return problems


def as_detail(kinds, folders, status, out, err):
    """What check of one folder printed: its views, or why it could not."""
    verdict, number = KIND[kinds[0]]
    if verdict == "could not be checked":
        return [] if len(err.splitlines()) == 1 and not out else ["not one line of cause"]
    if not re.search(f"^exercise {number}: {verdict}: ", out, re.M):
        return [f"no line 'exercise {number}: {verdict}'"]
    return []


def folders_case(name, work):
    kinds, status = FOLDERS[name]
    folders = prepared(work)
    named = [folders[kind] for kind in kinds]
    for words, read_it in ((named, as_detail if len(kinds) == 1 else as_lines),
                           (["--json", *named], as_json)):
        got, out, err = run("check", *words)
        problems = ([] if got == status else [f"exit status {got}, not {status}"])
        problems += read_it(kinds, folders, status, out, err)
        if "Traceback" in err:
            problems.append("a traceback")
        what = f"check {' '.join(words[:1] + [os.path.basename(w) for w in words[1:]])}"
        if problems:
            fail(f"{what}: " + "; ".join(problems), out + err)
        else:
            print(f"ok: {what}: exit status {got}")


class Terminal:
    """A command at a terminal of its own, its controlling terminal, as a
    learner types it: what it has shown, and keys typed to it."""

    def __init__(self, argv, env=None):
        self.main, side = os.openpty()
        self.child = subprocess.Popen(["setsid", "--ctty", *argv], stdin=side, stdout=side,
                                      stderr=side, env=env)
        os.close(side)
        self.shown = b""

    def text(self):
        """What it has shown, without colours."""
        text = self.shown.decode("utf-8", "replace").replace("\r\n", "\n")
        return re.sub(r"\x1b\[[0-9;]*m", "", text)

    def until(self, pattern, seconds):
        """Read until what it has shown matches PATTERN: whether it did."""
        deadline = time.monotonic() + seconds
        while not re.search(pattern, self.text(), re.S | re.M):
            chunk = read_some(self.main, deadline - time.monotonic())
            if not chunk:
                return False
            self.shown += chunk
        return True

    def type(self, keys):
        os.write(self.main, keys)

    def read_for(self, seconds):
        """Read what it shows for SECONDS, or until it has ended."""
        deadline = time.monotonic() + seconds
        while chunk := read_some(self.main, deadline - time.monotonic()):
            self.shown += chunk

    def end(self, seconds):
        """Its exit status, once it has ended, read to its end; None if it
        has not within SECONDS (it is then killed)."""
        self.read_for(seconds)
        try:
            return self.child.wait(timeout=1)
        except subprocess.TimeoutExpired:
            os.killpg(self.child.pid, signal.SIGKILL)
            self.child.wait()
            return None
        finally:
            os.close(self.main)


# A watch's verdict on the folder, and the line that it waits again.
VERDICT = r"^exercise 05: {}: .*^watching .*Ctrl-C ends the watch"
SAVED = r"^--- .* as saved at "
# heapdemo's source, that sleeps before it returns: each view's run then
# takes 20 s, unless the check's runs are stopped.
SLEEPS = '#include <unistd.h>\n'


def watch(when, work):
    """Ctrl-C WHEN the watch waits for a save, or while it checks one
    whose runs would go on for long."""
    folder = start_in("05", os.path.join(work, "watched"))
    terminal = Terminal(command("watch", folder))
    problems = []
    if not terminal.until(VERDICT.format("not fixed"), 240 * FACTOR):
        problems.append("no verdict on the exercise as started")
    time.sleep(1)
    if when == "waiting":
        write(os.path.join(folder, "heapdemo.cpp"), SPECIMEN)
        if not terminal.until(VERDICT.format("not fixed") + r".*" + VERDICT.format("fixed"), 240 * FACTOR):
            problems.append("no new verdict after the save")
        # One check a save: none while nothing changes.
        terminal.read_for(2)
        if len(re.findall(SAVED, terminal.text(), re.M)) != 2:
            problems.append("a check again with no save")
    else:
        write(os.path.join(folder, "heapdemo.cpp"),
              SLEEPS + SPECIMEN.replace("    return 0;\n}", "    sleep(20);\n    return 0;\n}"))
        if not terminal.until(r"watch\n" + SAVED + r".*^building ", 60 * FACTOR):
            problems.append("no new check after the save")
        # Built by now, and in its views.
        time.sleep(3)
    typed = time.monotonic()
    terminal.type(b"\x03")
    status = terminal.end(30)
    took = time.monotonic() - typed
    shown = terminal.text()
    if status != 130 or took > 10:
        problems.append(f"Ctrl-C {when}: exit status {status} after {took:.1f} s, not 130 at once")
    # The terminal echoes the Ctrl-C typed, as "^C", before or after what
    # the watch then says.
    said = [line for line in shown.splitlines() if line.strip() != "^C"]
    if "Traceback" in shown or not said or "stopped watching" not in said[-1]:
        problems.append(f"Ctrl-C {when}: it does not end as it says")
    if not re.search(r"\x1b\[[0-9;]*m", terminal.shown.decode("utf-8", "replace")):
        problems.append("no colour at a terminal")
    if problems:
        fail(f"watch, Ctrl-C {when}: " + "; ".join(problems), shown)
    else:
        print(f"ok: watch at a terminal: a save checked again, and Ctrl-C {when} ends it at "
              f"once ({took:.1f} s), with status 130")


# Where the output goes, what NO_COLOR is, and whether there is colour.
COLOURED = [("at a terminal", True, None, True),
            ("at a terminal, NO_COLOR=1", True, "1", False),
            ("at a terminal, NO_COLOR empty", True, "", True),
            ("into a pipe", False, None, False)]


def colour(work):
    fixed_one = start_in("01", os.path.join(work, "fixed"), SPECIMEN)
    for where, terminal, no_color, coloured in COLOURED:
        env = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
        if no_color is not None:
            env["NO_COLOR"] = no_color
        # A terminal that shows colours, whatever the caller's is.
        env["TERM"] = "xterm-256color"
        # check first: it marks the exercise done, which list then colours.
        for words in (["check", fixed_one], ["list"]):
            argv = command(*words)
            if terminal:
                status, shown = at_terminal(argv, work, env)
            else:
                result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                status, shown = result.returncode, result.stdout
            # Colour is a terminal's style sequence; the line that says which
            # views run, which a terminal erases, is none.
            got = re.search(rb"\x1b\[[0-9;]*m", shown) is not None
            if status != 0 or got != coloured:
                fail(f"{words[0]} {where}: exit status {status}, "
                     f"{'colour' if got else 'no colour'}", shown.decode())
            else:
                print(f"ok: {words[0]} {where}: {'colour' if coloured else 'no colour'}")


def first_uses(lines, pattern):
    return [i for i, line in enumerate(lines) if re.search(pattern, line)]


def terms_case(work):
    every = start_in("07", os.path.join(work, "07"))
    fixed_one = start_in("01", os.path.join(work, "fixed"), SPECIMEN)
    for words in (["check", every], ["check", fixed_one, every]):
        status, out, err = run(*words)
        lines = out.splitlines()
        problems = []
        for term, explanation in terms.EXPLAINED.items():
            uses = first_uses(lines, rf"(?<![\w+]){re.escape(term)}(?![\w+])")
            at = [i for i, line in enumerate(lines) if explanation in line]
            # Right after the line that first uses it, or after other
            # words' explanations there.
            between = lines[uses[0] + 1:at[0]] if uses and at else []
            if not uses:
                if term != "MSan":
                    problems.append(f"{term} is not used")
            elif not at or at[0] < uses[0] or not all(
                    any(other in line for other in terms.EXPLAINED.values()) for line in between):
                problems.append(f"{term}: first used in line {uses[0] + 1}, explained in "
                                f"{at[0] + 1 if at else 'none'}")
        for word in (r"\bviews?\b", r"\bpromises?\b"):
            uses = first_uses(lines, word)
            if not uses or terms.VIEWS not in lines[uses[0]]:
                problems.append(f"{word} is first used unexplained")
        if problems:
            fail(f"{' '.join(words[:1] + [os.path.basename(w) for w in words[1:]])}: "
                 + "; ".join(problems), out + err)
        else:
            print(f"ok: {words[0]} of {len(words) - 1} folder(s) explains each word where it "
                  f"first uses it")


NUMBERS = sorted(name[:-5] for name in os.listdir(args.changes) if name.endswith(".diff"))
CASES = {**{number: lambda work, n=number: exercise(n, work) for number in NUMBERS},
         **{f"fixed.{name}": lambda work, n=name: fixed(n, work) for name in FIXED},
         **{f"wrong.{name}": lambda work, n=name: wrong(n, work) for name in WRONG},
         "start": start, "done": done, "reset": reset, "hints": hints,
         **{f"folders.{name}": lambda work, n=name: folders_case(n, work) for name in FOLDERS},
         **{f"watch.{when}": lambda work, w=when: watch(w, work) for when in ("waiting", "checking")},
         "colour": colour, "terms": terms_case}
if args.list:
    print("\n".join(CASES))
    sys.exit(0)
if args.case not in CASES or not args.command or not args.specimen:
    parser.error(f"a case of {', '.join(CASES)}, with --command and --specimen")
# Without a sandbox, check runs nothing for more than one folder: the
# cases of a class's folders need one.
if (args.case.startswith("folders.") or args.case == "terms") and not confined.probe().works:
    print(f"SKIP: {args.case}: a check of many folders needs a sandbox, and none can be made "
          f"here: {confined.probe().cause}")
    sys.exit(77)
with open(args.specimen, encoding="utf-8") as f:
    SPECIMEN = f.read()
with tempfile.TemporaryDirectory(prefix="heapdemo-exercise-test.") as work:
    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
    CASES[args.case](work)
sys.exit(1 if failures else 0)
