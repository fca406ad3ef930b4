#!/usr/bin/env python3
"""What heapdemo-exercise's output looks like: colour at a terminal only,
and never with NO_COLOR; and check explains each word where it first
uses it, as heapdemo-exercise(1) says.

    exercise_output_test.py --command PATH --specimen SRC --changes DIR CASE

CASE (--list gives them all): colour, terms.  terms needs a sandbox, and
skips where none can be made.
"""

import os
import re
import subprocess

from cases import rows
from exercise_command import SPECIMEN, Case, command, main, needs_sandbox, run
from heapdemo_lab.terminal import at_terminal

# Where the output goes, its TERM, what NO_COLOR is, whether there is
# colour, and whether any other escape may be written (the line that says
# which views run, which the terminal erases).
COLOURED = {"at a terminal": (True, "xterm-256color", None, True, True),
            "at a terminal, NO_COLOR=1": (True, "xterm-256color", "1", False, True),
            "at a terminal, NO_COLOR empty": (True, "xterm-256color", "", True, True),
            "at a terminal, TERM=dumb": (True, "dumb", None, False, False),
            "at a terminal, TERM unset": (True, None, None, False, False),
            "into a pipe": (False, "xterm-256color", None, False, False)}
# Colour is a terminal's style sequence.
STYLE = re.compile(rb"\x1b\[[0-9;]*m")


class Colour(Case):

    def test_colour_at_a_terminal_only_and_never_with_no_color(self):
        fixed = self.start_in("01", os.path.join(self.work, "fixed"), SPECIMEN)
        for where in rows(COLOURED):
            terminal, term, no_color, coloured, cursor = COLOURED[where]
            env = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
            if no_color is not None:
                env["NO_COLOR"] = no_color
            # The terminal the row names, whatever the caller's is.
            env.pop("TERM", None)
            if term is not None:
                env["TERM"] = term
            # check first: it marks the exercise fixed, which list then colours.
            for words in (["check", fixed], ["list"]):
                with self.subTest(where, command=words[0]):
                    argv = command(*words)
                    if terminal:
                        status, shown = at_terminal(argv, self.work, env)
                    else:
                        result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                        status, shown = result.returncode, result.stdout
                    self.assertEqual(status, 0, shown.decode())
                    self.assertEqual(STYLE.search(shown) is not None, coloured, shown.decode())
                    if not coloured and not cursor:
                        self.assertNotIn(b"\x1b", shown, shown.decode())


# The words of the views' names a learner may not know, each with what
# the line that explains it says, as heapdemo-exercise(1) explains them.
EXPLAINED = {
    "plain run": r"^\s*plain run: the program run as you run it, with no tool: at a terminal, "
                 r"into a pipe and into a file",
    "ltrace": r"^\s*ltrace: a call tracer, .*each call the program makes into the C library",
    "uftrace": r"^\s*uftrace: a function tracer, .*which of the program's own functions "
               r"makes each call",
    "strace": r"^\s*strace: a system call tracer, .*each call into the kernel",
    "DHAT": r"^\s*DHAT: valgrind's heap profiler, .*byte map",
    "massif": r"^\s*massif: valgrind's heap profiler over time",
    "gdb": r"^\s*gdb: the debugger",
    "calloc failing": r"^\s*calloc failing: gdb makes bla's calloc return a null pointer",
    "memcheck": r"^\s*memcheck: valgrind's default tool, which checks every read, write and "
                r"release of the heap, and what is still held at exit",
    "ASan+UBSan": r"^\s*ASan\+UBSan: the program built with g\+\+'s sanitizers, .*"
                  r"AddressSanitizer \(ASan\).*UndefinedBehaviorSanitizer \(UBSan\)",
    "MSan": r"^\s*MSan: the program built with clang's MemorySanitizer",
}
# What a view is, said on the line that first uses the word.
VIEW = "Each view runs the program under one tool and holds one of heapdemo's promises"


def first_use(lines, pattern):
    return next((i for i, line in enumerate(lines) if re.search(pattern, line)), None)


class Terms(Case):

    def setUp(self):
        super().setUp()
        needs_sandbox(self)
        # Exercise 07, which every view's words come up for, and a fixed one.
        self.every = self.start_in("07", os.path.join(self.work, "07"))
        self.fixed = self.start_in("01", os.path.join(self.work, "fixed"), SPECIMEN)

    def test_each_word_is_explained_where_it_is_first_used(self):
        for folders in ([self.every], [self.fixed, self.every]):
            with self.subTest(folders=len(folders)):
                status, out, err = run("check", *folders)
                lines = out.splitlines()
                explanations = [first_use(lines, pattern) for pattern in EXPLAINED.values()]
                for (term, pattern), at in zip(EXPLAINED.items(), explanations):
                    used = first_use(lines, rf"(?<![\w+]){re.escape(term)}(?![\w+])")
                    if used is None and term == "MSan":
                        # Not run where clang's runtime is not installed.
                        continue
                    self.assertIsNotNone(used, f"{term} is not used\n{out}")
                    self.assertIsNotNone(at, f"{term} is not explained\n{out}")
                    # Right after the line that first uses it, or after other
                    # words' explanations there.
                    self.assertLess(used, at, f"{term} explained before its use\n{out}")
                    self.assertLessEqual(set(range(used + 1, at)), set(explanations),
                                         f"{term}: first used in line {used + 1}, explained in "
                                         f"{at + 1}\n{out}")
                for word in (r"\bviews?\b", r"\bpromises?\b"):
                    used = first_use(lines, word)
                    self.assertIsNotNone(used, out)
                    self.assertIn(VIEW, lines[used], f"{word} is first used unexplained")


if __name__ == "__main__":
    main({"colour": ("Colour", None), "terms": ("Terms", None)})
