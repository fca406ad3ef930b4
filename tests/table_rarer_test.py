"""The table's check where the key says a view now and then shows a rarer line:
exercise 07's MemorySanitizer build, played by a stand-in that ends each
run as it is told.  A run showing the rarer line is run again, and the key's
own line must come in the end; any other line fails at once.

    table_rarer_test.py
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

from ctest_unittest import main


# What the MemorySanitizer build of 07 prints, as it was seen.
ENDINGS = {
    "rarer": "==4242==ERROR: MemorySanitizer: SEGV on unknown address 0x7ffd5e0ff000 "
             "(pc 0x55d1c0e41b69 bp 0x7ffd5e100010 sp 0x7ffd5e0fffd0 T4242)\n"
             "==4242==The signal is caused by a READ memory access.\n",
    "key": "MemorySanitizer: bad pointer 0x7ffcc65e5b20\n"
           "MemorySanitizer: CHECK failed: sanitizer_allocator_secondary.h:177\n",
    "other": "==4242==WARNING: MemorySanitizer: use-of-uninitialized-value\n",
}
# The rarer line as the table names it.
RARER = "==PID==ERROR: MemorySanitizer: SEGV on unknown address *"
STAND_IN = """#!/bin/sh
# Ends the Nth run as line N of {folder}/endings says.
n=$(($(cat '{folder}/runs') + 1))
echo $n >'{folder}/runs'
case $(sed -n "${{n}}p" '{folder}/endings') in
{cases}esac
exit 1
"""

# (what is seen, the stand-in's endings in order, how many runs the table
# makes, its status, its first line)
CASES = [
    ("the rarer line, then the key's", ["rarer", "key"], 2, 0,
     "07 msan: shows MemorySanitizer: bad pointer <address> (in run 2; the runs before "
     "showed the rarer " + RARER + ")"),
    ("the rarer line in every run", ["rarer", "rarer", "rarer", "key"], 3, 1,
     "07 msan: FAILED: the table says it shows MemorySanitizer: bad pointer <address>, "
     "but it printed (after 3; the runs before showed the rarer " + RARER + ")"),
    ("another report, which is not run again", ["other", "key"], 1, 1,
     "07 msan: FAILED: the table says it shows MemorySanitizer: bad pointer <address>, "
     "but it printed"),
]

CASE_ARMS = "".join(f"{name}) printf '%s' '{text}' >&2;;\n" for name, text in ENDINGS.items())


class RarerLine(unittest.TestCase):
    def test_run_again_until_the_keys_line(self):
        for what, endings, runs, status, words in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="check_test.") as folder:
                program = os.path.join(folder, "exercise-07-msan")
                with open(program, "w", encoding="utf-8") as f:
                    f.write(STAND_IN.format(folder=folder, cases=CASE_ARMS))
                os.chmod(program, stat.S_IRWXU)
                with open(os.path.join(folder, "runs"), "w", encoding="utf-8") as f:
                    f.write("0\n")
                with open(os.path.join(folder, "endings"), "w", encoding="utf-8") as f:
                    f.write("".join(ending + "\n" for ending in endings))
                result = subprocess.run(
                    [sys.executable, "-m", "heapdemo_lab.exercises.table", "--exercise", "07",
                     "--program", program, "--sanitized", f"msan={program}", "--views", "msan"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    timeout=60)
                said = result.stdout.decode()
                with open(os.path.join(folder, "runs"), encoding="utf-8") as f:
                    made = int(f.read())
                first = said.splitlines()[0] if said else ""
                self.assertEqual((made, result.returncode, first), (runs, status, words), said)


if __name__ == "__main__":
    main()
