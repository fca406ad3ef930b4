"""The words heapdemo-exercise's output uses that a learner may not know,
each explained where it is first used; and its colours, at a terminal
only, and never where NO_COLOR is set."""

import os
import re

# What a check's views are, said before the first of them.
VIEWS = ("Each view runs the program under one tool and holds one of heapdemo's "
         "promises: what that view shows of heapdemo, the program must show too.")
# The words of the views' names, by what they are called there.
EXPLAINED = {
    "plain run": "plain run: the program run as you run it, with no tool: at a terminal, into "
                 "a pipe and into a file, with its standard output closed or full, and with "
                 "the malloc in main made to fail",
    "ltrace": "ltrace: a call tracer, which shows each call the program makes into the C "
              "library, with its arguments and what it returned",
    "uftrace": "uftrace: a function tracer, which shows which of the program's own functions "
               "makes each call",
    "strace": "strace: a system call tracer, which shows each call into the kernel, such as "
              "the write of the line",
    "DHAT": "DHAT: valgrind's heap profiler, which counts the reads and writes of every byte "
            "of each block: its byte map",
    "massif": "massif: valgrind's heap profiler over time, which measures the heap at each "
              "block obtained and released",
    "gdb": "gdb: the debugger, here run by a script of the lab's that stops the program where "
           "it obtains, changes and releases its blocks, and reads their bytes",
    "calloc failing": "calloc failing: gdb makes bla's calloc return a null pointer, as when "
                      "memory runs out",
    "memcheck": "memcheck: valgrind's default tool, which checks every read, write and "
                "release of the heap, and what is still held at exit",
    "ASan+UBSan": "ASan+UBSan: the program built with g++'s sanitizers, checks the compiler "
                  "builds into it: AddressSanitizer (ASan), which stops it at a read or a "
                  "write outside its memory, and UndefinedBehaviorSanitizer (UBSan), at an "
                  "operation that C++ leaves undefined",
    "MSan": "MSan: the program built with clang's MemorySanitizer, a check the compiler "
            "builds into it, which stops it where it uses memory that nothing has set",
}
# Each word as it is used: a whole word of a line.
USED = {term: re.compile(r"(?<![\w+])" + re.escape(term) + r"(?![\w+])") for term in EXPLAINED}


class Glossary:
    """The words explained so far in one output."""

    def __init__(self):
        self.explained = set()

    def after(self, line):
        """The explanations due after LINE: of each word it is the first to
        use."""
        due = [term for term in EXPLAINED
               if term not in self.explained and USED[term].search(line)]
        self.explained.update(due)
        return [EXPLAINED[term] for term in due]


# The colours, as SGR codes, and the words that have one.
GREEN, RED, YELLOW, BOLD = "32", "31", "33", "1"
WORDS = {"fixed": GREEN, "holds": GREEN, "done": GREEN, "not fixed": RED, "differs": RED,
         "does not build": RED, "could not be checked": YELLOW, "not run": YELLOW,
         "found": GREEN, "not found": RED, "counts": GREEN, "does not count": RED}


def at_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def unknown_terminal():
    """Whether TERM says that the terminal can do neither colour nor
    cursor control: where it is dumb, or unset, or empty."""
    return os.environ.get("TERM", "") in ("", "dumb")


def moves_cursor(stream):
    """Whether STREAM is a terminal that takes cursor control: any that
    TERM names but the dumb terminal, as for colour.  NO_COLOR does not
    change it."""
    return at_terminal(stream) and not unknown_terminal()


class Colours:
    """Colour for a stream: at a terminal, unless NO_COLOR is set to
    anything (or TERM says the terminal has none, or is not set)."""

    def __init__(self, stream):
        self.on = (at_terminal(stream) and not os.environ.get("NO_COLOR")
                   and not unknown_terminal())

    def __call__(self, text, *codes):
        if not self.on or not codes:
            return text
        return f"\x1b[{';'.join(codes)}m{text}\x1b[0m"

    def word(self, text):
        """One of WORDS, in its colour; any other text as it is."""
        return self(text, BOLD, WORDS[text]) if text in WORDS else text
