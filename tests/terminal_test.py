#!/usr/bin/env python3
"""The terminal that views run at: standard input, output and error are one
terminal of 80 columns, the command's controlling terminal; its status is
told as a shell tells it; and what it shows is what scrolls there.

    terminal_test.py
"""

import os
import shutil
import tempfile
import unittest

from ctest_unittest import main
from heapdemo_lab import terminal
from heapdemo_lab.run import run


def shown(output):
    return output.replace("\r", "").strip()


class Run(unittest.TestCase):
    # (what, the command, its status, what the terminal shows)
    RUNS = [
        ("three streams, one terminal", "test -t 0 && test -t 1 && test -t 2 && echo yes", 0,
         "yes"),
        ("its controlling terminal", "test \"$(cut -d\" \" -f7 /proc/$$/stat)\" != 0 && echo yes",
         0, "yes"),
        ("80 columns, 24 rows", "stty size", 0, "24 80"),
        ("output and errors in the order written", "echo out; echo err >&2; echo out", 0,
         "out\nerr\nout"),
        ("a status", "exit 3", 3, ""),
        ("killed by a signal", "kill -ABRT $$", 134, ""),
    ]

    def test_at_the_terminal(self):
        for what, command, status, words in self.RUNS:
            with self.subTest(what):
                got = run(command, "heapdemo", "/", "/")
                self.assertEqual((got[0], shown(got[1])), (status, words))


class Placed(unittest.TestCase):
    """The tree's files and the program, named by a view from the tree's
    top, are found from anywhere, whatever their path holds, and however
    the command quotes them."""

    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="a tree with spaces.")
        self.addCleanup(shutil.rmtree, self.tree)
        os.mkdir(os.path.join(self.tree, "lab"))
        with open(os.path.join(self.tree, "lab", "words"), "w", encoding="utf-8") as f:
            f.write("the words\n")
        self.program = os.path.join(self.tree, "the program")
        with open(self.program, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\necho the program ran\n")
        os.chmod(self.program, 0o755)

    def test_found_from_anywhere(self):
        for what, command, words in [
                ("a file", "cat lab/words", "the words"),
                ("a file in double quotes", 'cat "lab/words"', "the words"),
                ("a file inside a quoted argument", "bash -c 'cat lab/words'", "the words"),
                ("the program", "./build/default/heapdemo", "the program ran"),
                ("a file that is not the tree's", "echo lab/none", "lab/none")]:
            with self.subTest(what):
                got = run(command, self.program, self.tree, "/")
                self.assertEqual((got[0], shown(got[1])), (0, words))

    def test_a_command_that_cannot_start_closes_its_terminal(self):
        before = sorted(os.listdir("/proc/self/fd"))
        with self.assertRaises(FileNotFoundError):
            terminal.at_terminal(["true"], os.path.join(self.tree, "no such folder"),
                                 dict(os.environ))
        self.assertEqual(sorted(os.listdir("/proc/self/fd")), before)


class Shown(unittest.TestCase):
    def test_what_the_terminal_shows(self):
        for what, written, words in [
                ("colours", "\x1b[1;31mred\x1b[0m text", "red text"),
                ("a title", "\x1b]0;a title\x07text", "text"),
                ("a carriage return", "progress 10%\rprogress 100%\r\n", "progress 100%\n"),
                ("a shorter line over a longer", "abcdef\rxy\n", "xycdef\n"),
                ("a status line drawn on the bottom row, the row above it kept",
                 "\r\n\x1b[1A\x1b7\x1b[1;23r\x1b8(lldb) run\r\n"
                 "\x1b7\x1b[24;1f\x1b[7mheapdemo | Parsing symbol table\x1b[0m\x1b8"
                 "Executing commands.\r\n",
                 "(lldb) run\nExecuting commands.\n"),
                ("a line erased from the cursor on, from its start to the cursor, and whole",
                 "abcdef\rab\x1b[K\nabcdef\rab\x1b[1K\nabcdef\x1b[2Kx\n", "ab\n   def\n      x\n"),
                # lldb writes its next line over a progress report before it
                # erases it.
                ("lldb's progress report, erased or not",
                 "\r\x1b[2m[4424/4426] Manually indexing DWARF: libc.so.6...\x1b[0m\x1b[K\r"
                 "(lldb) next\r\n"
                 "\r\x1b[2m[4425/4426] Manually indexing DWARF: libc.so.6...\x1b[0m\x1b[K\r\r"
                 "\x1b[2KProcess 7122 stopped\r\n",
                 "(lldb) next\nProcess 7122 stopped\n")]:
            with self.subTest(what):
                self.assertEqual(terminal.as_shown(written), words)

    def test_a_line_shown_twice(self):
        for what, lines, twice in [
                ("a line two writers print, one with its number", ["14\tfree(p);", "free(p);"],
                 "free(p);"),
                ("a line two writers print, spaced apart", ["a  b", "a b"], "a b"),
                ("a line one writer prints twice", ["free(p);", "free(p);"], None),
                ("two lines numbered apart", ["01  exits 0", "02  exits 0"], None),
                ("two lines with the same number", ["7 exits 0", "7  exits 0"], "7  exits 0")]:
            with self.subTest(what):
                self.assertEqual(terminal.shown_twice(lines), twice)


if __name__ == "__main__":
    main()
