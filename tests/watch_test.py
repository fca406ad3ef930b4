#!/usr/bin/env python3
"""Watching a learner's source (heapdemo_lab.exercises.watch): a check at
once and after each save, however the editor saves, and one word each
time the file goes; nothing while nothing changes.

    PYTHONPATH=lab python3 tests/watch_test.py
"""

import os
import select
import subprocess
import sys
import tempfile
import time
import unittest

# The watch in a process of its own, as the command runs it until Ctrl-C:
# a line for each call, with the time it was given.
WATCH = """
import sys
from heapdemo_lab.exercises import watch
watch.watch(sys.argv[1], lambda saved: print("checked", repr(saved), flush=True),
            lambda: print("gone", flush=True), interval=float(sys.argv[2]))
"""
INTERVAL = 0.05
# Long enough for a call to come; and for many looks, in which none must.
SOON, QUIET = 10, 0.8


class Watch(unittest.TestCase):
    def setUp(self):
        made = tempfile.TemporaryDirectory(prefix="heapdemo-watch.")
        self.addCleanup(made.cleanup)
        self.folder = made.name
        self.source = os.path.join(made.name, "heapdemo.cpp")
        self.write(self.source, "int main() { return 0; }\n")
        self.watch = subprocess.Popen([sys.executable, "-c", WATCH, self.source, str(INTERVAL)],
                                      stdout=subprocess.PIPE)
        self.addCleanup(self.stop)
        self.said = b""

    def stop(self):
        self.watch.kill()
        self.watch.wait()
        self.watch.stdout.close()

    @staticmethod
    def write(path, text):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def line(self, seconds):
        """The watch's next line, or None if none comes within SECONDS."""
        deadline = time.monotonic() + seconds
        while b"\n" not in self.said:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.watch.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.watch.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.said += chunk
        line, self.said = self.said.split(b"\n", 1)
        return line.decode()

    def expect(self, what):
        """The one line WHAT, and no other while nothing changes."""
        self.assertEqual(self.line(SOON), what)
        self.assertIsNone(self.line(QUIET), f"after {what!r}, with nothing changed")

    def checked(self):
        return f"checked {os.stat(self.source).st_mtime_ns / 1e9!r}"

    def saved_by_rename(self, text, same_time=False):
        before = os.stat(self.source)
        written = os.path.join(self.folder, ".heapdemo.cpp.saving")
        self.write(written, text)
        if same_time:
            os.utime(written, ns=(before.st_atime_ns, before.st_mtime_ns))
        os.replace(written, self.source)

    def test_each_save_is_checked_once(self):
        self.expect(self.checked())
        text = "int main() { return 1; }\n"
        # How the editor saves, each one the same size as before.
        saves = [("in place", lambda: self.write(self.source, text)),
                 ("a new file renamed over it", lambda: self.saved_by_rename(text)),
                 # Only the file tells this save, as on a file system
                 # whose times are coarse.
                 ("a new file renamed over it, with the same time",
                  lambda: self.saved_by_rename(text.replace("1", "2"), same_time=True))]
        for how, save in saves:
            with self.subTest(how):
                save()
                self.expect(self.checked())

    def test_a_file_that_goes_and_comes_back(self):
        self.expect(self.checked())
        # Each time it goes, once.
        for back in ("int main() { return 1; }\n", "int main() { return 2; }\n"):
            os.remove(self.source)
            self.expect("gone")
            self.write(self.source, back)
            self.expect(self.checked())


if __name__ == "__main__":
    unittest.main(verbosity=2)
