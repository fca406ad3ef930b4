#!/usr/bin/env python3
"""Words from elsewhere in what heapdemo-exercise prints: a folder's name
with an escape and a line feed, a compiler's error and a program's output
full of terminal control sequences.  Into a pipe, no control character
but a line's end comes out; at a terminal, only check's own colours and
its progress line's erase; its JSON is valid UTF-8, a name that is no
UTF-8 given as \\xNN.  A folder whose name begins with - comes after --.

    escaped_test.py --command PATH
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import timing
from heapdemo_lab import confined
from heapdemo_lab.terminal import at_terminal

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--command", required=True, help="heapdemo-exercise")
args, rest = parser.parse_known_args()
# The checks run in a folder of their own.
args.command = os.path.abspath(args.command)

# A program that erases its line, sets the terminal's title and sends a
# C1 control (CSI), on both streams, and prints something else than the line.
FORGER = rb"""#include <cstdio>
int main()
{
    std::fputs("\x1b[2K\x1b]0;a title\x07not the line\n", stdout);
    std::fputs("\x1b[2K\x1b]0;a title\x1b\\" "\xc2\x9b" "31m\r\n", stderr);
    return 0;
}
"""
# A source whose compiler's error holds the same, as raw bytes.
BROKEN = b'#error "\x1b[8mhidden\x1b[0m\x1b]0;a title\x07 \xc2\x9b2J \xff"\n'
# Folders with an escape and a line feed in their names.
FORGED, EMPTY, NEW = "forged\x1b[31m\nname", "empty\x1b[2K", "new\x1b]0;t\x07\ndir"
# And one whose name is no UTF-8.
NOT_UTF8 = os.fsdecode(b"\xff")
# What a terminal may be sent: the colours (SGR) and the progress line's
# return and erase; a line's end there is a return and a line feed.
OWN_ESCAPES = re.compile(rb"\x1b\[[0-9;]*m|\r\x1b\[K")


def environment(work):
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"), TERM="xterm")
    env.pop("NO_COLOR", None)
    return env


def controls(text):
    """The control characters in TEXT but the line feed."""
    return sorted({c for c in text if (ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0) and c != "\n"})


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from strings(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)


class Escaped(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="escaped-test.")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        for name, source in ((FORGED, FORGER), ("broken", BROKEN), (NOT_UTF8, BROKEN)):
            os.mkdir(os.path.join(self.work, name))
            with open(os.path.join(self.work, name, "heapdemo.cpp"), "wb") as f:
                f.write(source)
        os.mkdir(os.path.join(self.work, EMPTY))

    def piped(self, *words):
        result = subprocess.run([args.command, *words], cwd=self.work,
                                env=environment(self.work), stdin=subprocess.DEVNULL,
                                capture_output=True,
                                timeout=timing.scaled(timing.COMMAND_TAKES))
        return result.returncode, result.stdout, result.stderr

    # (the command's words, its exit status, words that its output must
    # hold, as printed)
    RUNS = [
        # The folder, and what the program wrote to standard error, as a
        # view quotes it.
        (["check", FORGED], 1, ["in 'forged\\x1b[31m\\nname': ./heapdemo\n",
                                ": only in yours: \\x1b[2K\\x1b]0;a title\\x1b\\\\x9b31m; missing: "]),
        (["check", "broken"], 3, ["\\x1b[8mhidden\\x1b[0m\\x1b]0;a title\\x07 \\x9b2J \\xff"]),
        (["check", NOT_UTF8], 3, ["building \\xff/heapdemo.cpp as",
                                  "does not build: \\xff/heapdemo.cpp does not build"]),
        (["check", "broken", EMPTY], 2,
         ["could not be checked: empty\\x1b[2K holds no heapdemo.cpp"]),
        (["start", "01", NEW], 0, ["new\\x1b]0;t\\x07\\ndir/heapdemo.cpp:"]),
        (["reset", NEW], 0, ["new\\x1b]0;t\\x07\\ndir/heapdemo.cpp"]),
        (["watch", EMPTY], 2, ["empty\\x1b[2K holds no heapdemo.cpp"]),
    ]

    def test_into_a_pipe(self):
        for words, status, shown in self.RUNS:
            with self.subTest(words=words):
                got, out, err = self.piped(*words)
                self.assertEqual(got, status, (out + err).decode(errors="replace"))
                text = out.decode() + err.decode()
                self.assertEqual(controls(text), [], text)
                for part in shown:
                    self.assertIn(part, text)

    def test_at_a_terminal(self):
        for words, status, shown in self.RUNS:
            with self.subTest(words=words):
                got, output = at_terminal([args.command, *words], self.work,
                                          environment(self.work))
                self.assertEqual(got, status, output.decode(errors="replace"))
                if words[0] == "check":
                    self.assertRegex(output, rb"\x1b\[[0-9;]*m", "no colour at a terminal")
                text = OWN_ESCAPES.sub(b"", output).replace(b"\r\n", b"\n").decode()
                self.assertEqual(controls(text), [], output)
                for part in shown:
                    self.assertIn(part, text)

    def test_watch(self):
        """watch's first check, then Ctrl-C."""
        watch = subprocess.Popen([args.command, "watch", FORGED], cwd=self.work,
                                 env=environment(self.work), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        said, deadline = b"", time.monotonic() + timing.scaled(timing.VERDICT_WITHIN)
        os.set_blocking(watch.stdout.fileno(), False)
        while (b"each save checks it again" not in said and watch.poll() is None
               and time.monotonic() < deadline):
            said += watch.stdout.read() or b""
            time.sleep(0.1)
        watch.send_signal(signal.SIGINT)
        said += watch.communicate(timeout=timing.scaled(timing.CHECK_ENDS_WITHIN))[0] or b""
        self.assertEqual(watch.returncode, 130, said)
        text = said.decode()
        self.assertEqual(controls(text), [], text)
        self.assertIn("stopped watching forged\\x1b[31m\\nname/heapdemo.cpp", text)

    def test_json(self):
        status, out, _ = self.piped("check", "--json", NOT_UTF8, FORGED, "broken")
        self.assertEqual(status, 3)
        self.assertEqual(controls(out.decode()), [])
        document = json.loads(out.decode("utf-8", "strict"))
        for text in strings(document):
            text.encode("utf-8", "strict")
        folders = document["folders"]
        self.assertEqual([one["folder"] for one in folders], ["\\xff", FORGED, "broken"])
        self.assertEqual(folders[0]["source"], "\\xff/heapdemo.cpp")
        # JSON's own escapes, not the text's, for a control character.
        self.assertIn("\x1b[8mhidden", folders[2]["compiler"])

    def test_a_folder_named_as_an_option(self):
        # (the command's words, its exit status)
        for words, status in [(["start", "01", "--", "-x"], 0), (["check", "--", "-x"], 1),
                              (["reset", "--", "-x"], 0), (["watch", "--", "-y"], 2)]:
            with self.subTest(words=words):
                got, out, err = self.piped(*words)
                self.assertEqual(got, status, (out + err).decode())
        self.assertTrue(os.path.isfile(os.path.join(self.work, "-x", "heapdemo.cpp")))
        self.assertIn(b"-y holds no heapdemo.cpp", err)


if __name__ == "__main__":
    # Without a sandbox, check runs nothing for more than one folder.
    if not confined.probe().works:
        print(f"SKIP: a check of many folders needs a sandbox, and none can be made here: "
              f"{confined.probe().cause}")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest])
