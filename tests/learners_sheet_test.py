#!/usr/bin/env python3
"""Each line of the learner's sheet (the catalogue's, which the guide
gives), held to what its exercise
shows when a learner runs it at a terminal, into a pipe, and into
/dev/full, where every write fails.

    learners_sheet_test.py --exercises DIR

A line's sentences say what is seen, and only that: a question, which
would name the fault, says nothing this test can hold, and fails.
A sentence or a part of it after ";" may start with "At a terminal,",
"into a pipe or a file," or "into /dev/full,", and then holds only there;
otherwise it holds at a terminal and into a pipe.  A part may end with
", or, on arm64, ..." : what follows holds in place of the rest there.
Each part must say something below that this test can hold.
"""

import argparse
import os
import re
import shlex
import signal
import subprocess
import unittest

from ctest_unittest import main
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.machine import architecture
from heapdemo_lab.run import run

args = None
TEXT = "asdfasdfasdfdasfdasfasdfasd"


class Seen:
    """What one run showed: its output, whether the line was among it,
    anything else that was said, all of it with what was said, and how it
    ended."""

    def __init__(self, output, said, status, killed_by, everything=None):
        lines = output.splitlines()
        self.output, self.said = output, said
        self.everything = output if everything is None else everything
        self.line = TEXT in lines
        self.status, self.killed_by = status, killed_by


def at_terminal(program):
    status, shown = run(shlex.quote(program), program, "/", "/")
    said = any(line and line != TEXT for line in shown.splitlines())
    # The shell reports a death by a signal as 128 and its number.
    killed_by = status - 128 if status > 128 else None
    return Seen(shown, said, status, killed_by)


def into_a_pipe(program, output=subprocess.PIPE):
    result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=output,
                            stderr=subprocess.PIPE, timeout=60, cwd="/")
    killed_by = -result.returncode if result.returncode < 0 else None
    output = (result.stdout or b"").decode("utf-8", "replace")
    return Seen(output, bool(result.stderr), result.returncode, killed_by,
                output + result.stderr.decode("utf-8", "replace"))


# The words a sheet may use, each with what it says and how it is held;
# the first that matches is taken out before the next is looked for.
CLAIMS = [
    (r"\bno line\b", "no line", lambda seen: not seen.line),
    # What a freed block holds may begin with a zero byte: then nothing.
    (r"\bodd bytes, or now and then none, in place of the line\b",
     "other bytes than the line, or none", lambda seen: not seen.line),
    (r"\bnothing\b", "nothing", lambda seen: seen.output.strip() == ""),
    (r"\bthe line\b", "the line", lambda seen: seen.line),
    (r"\bexits 0\b", "exit status 0", lambda seen: seen.status == 0),
    (r"\babort(?:s|ed)?\b", "an abort", lambda seen: seen.killed_by == signal.SIGABRT),
    (r"\ba word from the C library\b", "a word of its own",
     lambda seen: seen.said),
    (r"\ba segmentation fault\b", "a segmentation fault",
     lambda seen: seen.killed_by == signal.SIGSEGV),
]
ON_ARM64 = r",?\s*or, on arm64,\s*"
# Words in double quotes are a line that is shown, word for word.
QUOTED = r'"([^"]+)"'
SCOPES = [(r"^at a terminal,\s*", ["terminal"]), (r"^into a pipe or a file,\s*", ["pipe"]),
          (r"^into /dev/full,\s*", ["full"])]


def claims(line):
    """(scopes, [(claim, check)]) for each part of the line that says what
    is seen."""
    for sentence in re.split(r"(?<=[.!])\s+", line.strip()):
        for part in sentence.rstrip(".").split(";"):
            part, scopes = part.strip(), ["terminal", "pipe"]
            for pattern, where in SCOPES:
                if re.match(pattern, part, re.I):
                    part, scopes = re.sub(pattern, "", part, flags=re.I), where
            part, *on_arm64 = re.split(ON_ARM64, part, maxsplit=1, flags=re.I)
            on_arm64 = on_arm64[0] if on_arm64 else ""
            found = said_in(part)
            if on_arm64:
                found = [either(found, said_in(on_arm64))] if found else []
            yield sentence, scopes, found


def said_in(part):
    """[(claim, check)] for each thing PART says is seen."""
    found = [(f'the words "{words}"',
              lambda seen, words=words: words in seen.everything.splitlines())
             for words in re.findall(QUOTED, part)]
    part = re.sub(QUOTED, "", part)
    for pattern, claim, check in CLAIMS:
        if re.search(pattern, part, re.I):
            found.append((claim, check))
            part = re.sub(pattern, "", part, flags=re.I)
    return found


def either(anywhere, on_arm64):
    """One claim: all of ANYWHERE, or, on arm64, all of ON_ARM64 instead."""
    def check(seen, arm64=architecture() == "arm64"):
        return (all(held(seen) for _, held in anywhere)
                or arm64 and bool(on_arm64) and all(held(seen) for _, held in on_arm64))
    words = " and ".join(claim for claim, _ in anywhere)
    instead = " and ".join(claim for claim, _ in on_arm64) or "nothing this test can hold"
    return f"{words}, or, on arm64, {instead}", check


def report(seen):
    """What each run showed, for a failure's message."""
    return "".join(f"  {scope}: status {shown.status}; it shows:\n"
                   + "".join(f"    | {text}\n" for text in shown.output.splitlines())
                   for scope, shown in seen.items())


class Sheet(unittest.TestCase):
    def test_each_line_holds(self):
        for exercise, entry in catalogue.default().EXERCISES.items():
            with self.subTest(exercise=exercise, line=entry.sheet):
                program = os.path.join(os.path.abspath(args.exercises), f"exercise-{exercise}")
                with open("/dev/full", "wb") as full:
                    seen = {"terminal": at_terminal(program), "pipe": into_a_pipe(program),
                            "full": into_a_pipe(program, full)}
                problems = []
                for sentence, scopes, found in claims(entry.sheet):
                    if not found:
                        problems.append(f"{sentence!r} says nothing that this test can hold")
                    problems += [f"{claim} ({scope})" for claim, check in found
                                 for scope in scopes if not check(seen[scope])]
                self.assertEqual(problems, [], "not so:\n" + report(seen))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exercises", required=True, help="the folder of the exercises' programs")
    args, rest = parser.parse_known_args()
    main(rest)
