#!/usr/bin/env python3
"""heapdemo-exercise check of one learner's folder: each exercise, started
and checked as it is, is not fixed and names exactly the views the key
marks for it, and the reverse of its change gives heapdemo's own source;
heapdemo's source is fixed, as it is or with a line added or removed; and
each wrong fix is not fixed, named by the view it breaks.

    exercise_check_test.py --command PATH --specimen SRC --changes DIR CASE

CASE (--list gives them all): NN, fixed.NAME, wrong.NAME.
"""

import os
import re
import subprocess

import timing
from cases import rows
from exercise_command import (COLUMN, EVERY_CHECK, KEY, NUMBERS, SPECIMEN, Case, args, check,
                              main, marked, read)
from heapdemo_lab.compare import compare
from heapdemo_lab.exercises import verdict


# A line quoted where a view differs that holds no word: a process id
# alone, or nothing.
BLANK_QUOTED = re.compile(r"(?m)(?:only in yours|missing|in another place[^:]*): (?:==PID==)?\s*(?:;|$)")


class Unfixed(Case):
    """Each exercise as start gives it."""

    def test_check_names_the_views_the_key_marks(self):
        for number in rows(NUMBERS):
            with self.subTest(exercise=number):
                folder = self.start_in(number, os.path.join(self.work, number))
                status, named, ran, out = check(folder)
                self.assertLessEqual(EVERY_CHECK, ran, out)
                self.assertEqual(status, 1, out)
                self.assertRegex(out, f"(?m)^exercise {number}: not fixed: ")
                self.assertEqual(named, marked(number) & ran, out)
                # Nothing quoted is a line the filter left blank.
                self.assertNotRegex(out, BLANK_QUOTED, out)

    def test_its_change_reversed_is_heapdemo(self):
        for number in rows(NUMBERS):
            with self.subTest(exercise=number):
                source = os.path.join(self.start_in(number, os.path.join(self.work, number)),
                                      "heapdemo.cpp")
                reverse = subprocess.run(["patch", "--quiet", "--batch", "--fuzz=0", "-R",
                                          "--no-backup-if-mismatch", "--reject-file=-", source,
                                          os.path.join(args.changes, f"{number}.diff")],
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(reverse.returncode, 0, reverse.stdout.decode())
                self.assertEqual(read(source), SPECIMEN)


def with_line(text, after, line):
    lines = text.splitlines(keepends=True)
    return "".join(lines[:after] + [line] + lines[after:])


def without_line(text, number):
    lines = text.splitlines(keepends=True)
    return "".join(lines[:number - 1] + lines[number:])


# heapdemo's source as it is, and with every line after the top moved:
# the views that name a source line name another one.
FIXED = {
    "as-it-is": lambda source: source,
    "line-added": lambda source: with_line(source, 2, "// fixed\n"),
    "line-removed": lambda source: without_line(source, 3),
}


class Fixed(Case):

    def test_heapdemo_is_fixed(self):
        for name in rows(FIXED):
            with self.subTest(name):
                status, named, ran, out = check(os.path.join(self.work, name),
                                                FIXED[name](SPECIMEN))
                self.assertEqual((status, named), (0, set()), out)
                self.assertLessEqual(EVERY_CHECK, ran, out)
                self.assertIn("\nfixed: ", out)


# Exercise 16 copies the text's 29 bytes into a 28-byte array.
STRCPY = 'std::strcpy(line, "asdfasdfasdfdasfdasfasdfasd\\n")'
# heapdemo's copy of the text, the end of main's check of bla's block, and
# main's frees.
COPY = '    std::strncpy(buffer2, "asdfasdfasdfdasfdasfasdfasd\\n", 81);\n'
CHECKED = "        return EXIT_FAILURE;\n    }\n"
FREES = "    std::free(buffer1);\n    std::free(buffer2);\n"


def without_frees(test):
    """Exercise 03, which frees the 400-byte block twice, with both frees
    dropped: neither block given back."""
    lines = test.started("03").splitlines(keepends=True)
    kept = [line for line in lines if line != "    std::free(buffer1);\n"]
    test.assertEqual(len(lines) - len(kept), 2, "exercise 03 frees the 400-byte block twice")
    return "".join(kept)


def sixteenth(test):
    source = test.started("16")
    test.assertIn(STRCPY, source, "exercise 16 copies the text with strcpy")
    return source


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


# Each wrong fix: how it is made (from the test), the view that must name
# it, and what the check says there.
WRONG = {
    "03-without-frees": (without_frees, "memcheck",
                         "differs: the heap used as heapdemo uses it, no error, nothing in use "
                         "at exit (memcheck): "),
    # Exercise 12's check of the write put back, but ending in 0 when the
    # write failed: the calls are heapdemo's, and only the status into
    # /dev/full tells.
    "12-exits-0": (lambda _: SPECIMEN.replace("        return EXIT_FAILURE;\n    return 0;",
                                              "        return 0;\n    return 0;"),
                   "run", "where every write fails (plain run): line 3: only in yours: into /dev/full: "
                   "exit status 0; missing: into /dev/full: exit status 1"),
    # The stream's error flag read and ignored, or compared with EOF, which
    # ferror never returns: into /dev/full the flush fails and tells, but
    # at a terminal the line left inside printf, and only the flag knows.
    "ferror-ignored": (lambda _: SPECIMEN.replace(
        "if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)",
        "(void)std::ferror(stdout);\n    if (std::fflush(stdout) != 0)"),
        "run", "line 4: only in yours: into a terminal closed at its other side: exit status 0"),
    "ferror-against-eof": (lambda _: SPECIMEN.replace(
        "std::fflush(stdout) != 0 || std::ferror(stdout) != 0",
        "std::fflush(stdout) == EOF || std::ferror(stdout) == EOF"),
        "run", "line 4: only in yours: into a terminal closed at its other side: exit status 0"),
    # strncpy bounded by the array copies no end, and the next copy reads
    # past it.
    "16-bounded": (lambda test: sixteenth(test).replace(
        STRCPY, 'std::strncpy(line, "asdfasdfasdfdasfdasfasdfasd\\n", sizeof line)'),
        "asan", "differs: quiet under the sanitizer (ASan+UBSan): "),
    # The array made long enough mends the overflow, and keeps a call that
    # heapdemo does not make.
    "16-longer": (lambda test: sixteenth(test).replace("line[28]", "line[29]"),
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
                          "run", "line 1: only in yours: standard output: 33 other bytes"),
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


class Wrong(Case):

    def test_a_wrong_fix_is_named_by_what_it_breaks(self):
        for name in rows(WRONG):
            with self.subTest(name):
                make, view, says = WRONG[name]
                status, named, _, out = check(os.path.join(self.work, name), make(self))
                self.assertEqual(status, 1, out)
                self.assertIn("\nnot fixed: ", out)
                self.assertIn(view, named, out)
                self.assertIn(says, out)


# The exercises whose "to see it" commands are run as typed: between them,
# every view of the key differs.
SEE_IT = ("03", "07")
# A view that differs, as check says it, and the command that shows it.
SHOWN = re.compile(r"^differs: .*? \(([^()]+)\): (.*)\n"
                   r"(?:    .*\n)*?    to see it, in (.*?): (.*)$", re.M)
# What differs, as check says it: the line only in yours, and the line of
# heapdemo's that yours is missing.
ONLY_IN_YOURS = re.compile(r"^line \d+: only in yours: (.*?)(?:; missing: .*)?$")
MISSING = re.compile(r"^(?:heapdemo's line \d+: |line \d+: only in yours: .*; )missing: (.*)$")
# A line that both have, in another order.
ELSEWHERE = re.compile(r"^(?:line|heapdemo's line) \d+: in another place[^:]*: (.*)$")


# Bytes of memory that nothing set, as check quotes them (escaped), or as a
# run printed them: they differ from run to run.
UNSET = re.compile(r".*(?:\\x[0-9a-f]{2}|[^\x20-\x7e])")


def as_compared(text):
    """TEXT as a line is compared here: an address as any address, the
    source's line numbers left out, as check leaves them out, a tracer's
    string of unset bytes, in its own escapes, as any string; and, where
    unset bytes lead the line, what comes after them."""
    text = re.sub(r"0x[0-9a-f]+", "0x...", re.sub(r"(heapdemo\.cpp):\d+", r"\1", text))
    text = re.sub(r'"(?:[^"\\]|\\.)*"', lambda s: '"..."' if "\\" in s.group() else s.group(),
                  text)
    return UNSET.sub("", text, count=1)


def shown_in(quoted, lines):
    """Whether LINES show the line QUOTED: the same, or, after unset bytes,
    the same end (a byte of them may be one that prints)."""
    line = as_compared(quoted)
    ends = UNSET.match(quoted) is not None
    return any(other == line or ends and (other.endswith(line) or line.endswith(other))
               for other in map(as_compared, lines))


class SeeIt(Case):
    """Each exercise started, built with make in its folder, and checked:
    each command after "to see it", typed there, runs, and a lab view's
    shows the line that check quoted."""

    def test_each_command_typed_in_the_folder_shows_it(self):
        for number in rows(SEE_IT):
            with self.subTest(exercise=number):
                folder = self.start_in(number, os.path.join(self.work, number))
                made = subprocess.run(["make"], cwd=folder, capture_output=True, text=True)
                self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
                self.assertTrue(os.access(os.path.join(folder, "heapdemo"), os.X_OK))
                status, _, _, out = check(folder)
                self.assertEqual(status, 1, out)
                shown = SHOWN.findall(out)
                self.assertTrue(shown, out)
                for label, differs, where, typed in shown:
                    self.assertEqual(where, folder, out)
                    result = subprocess.run(["bash", "-c", typed], cwd=folder,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True,
                                            errors="backslashreplace",
                                            timeout=timing.scaled(timing.COMMAND_TAKES))
                    said = f"{typed}\n{result.stdout}"
                    self.assertNotIn(result.returncode, (126, 127), said)
                    # Neither the shell nor make found nothing to run.
                    self.assertNotRegex(result.stdout, r"(?m)^(bash: .*(No such file or "
                                        r"directory|command not found)|make: \*\*\*)", said)
                    view = COLUMN.get(label)
                    if view not in KEY.LAB_VIEWS:
                        continue
                    outcome = compare(verdict.lab_view(view), result.returncode, result.stdout,
                                      "./heapdemo", verdict.SOURCE_DIR)
                    mine, missing = ONLY_IN_YOURS.match(differs), MISSING.match(differs)
                    moved = ELSEWHERE.match(differs)
                    self.assertTrue(mine or missing or moved, f"no line said: {differs}")
                    said += "\nas compared:\n" + "\n".join(map(as_compared, outcome.got))
                    for shown in (mine, moved):
                        if shown:
                            self.assertTrue(shown_in(shown.group(1), outcome.got),
                                            f"{shown.group(1)!r} is not shown:\n{said}")
                    if missing:
                        self.assertFalse(shown_in(missing.group(1), outcome.got),
                                         f"{missing.group(1)!r} is shown:\n{said}")


if __name__ == "__main__":
    main({**{number: ("Unfixed", number) for number in NUMBERS},
          **{f"see-it.{number}": ("SeeIt", number) for number in SEE_IT},
          **{f"fixed.{name}": ("Fixed", name) for name in FIXED},
          **{f"wrong.{name}": ("Wrong", name) for name in WRONG}})
