#!/usr/bin/env python3
"""The filter's own test catches a filter that removes too much or too
little: each change below, made to a copy of the lab's filter, must turn
filter_rules_test.py red.  A change that no longer fits the filter's code
fails here too, to be written anew for what the code has become.

    filter_mutations_test.py RULES_TEST
"""

import os
import shutil
import subprocess
import sys
import tempfile

import heapdemo_lab
from heapdemo_lab import filter

rules_test = sys.argv[1]
package = os.path.dirname(os.path.realpath(heapdemo_lab.__file__))

# (what the change does, the code it replaces, what it puts there)
MUTATIONS = [
    ("a valgrind stack's last frame, in the C library, becomes '...'",
     'elif kind == "at" or program_frame(following) or not following:',
     'elif kind == "at" or program_frame(following):'),
    ("a valgrind stack loses the program's own frames",
     "        if program_frame(frame):\n            out.append(line)\n",
     "        if program_frame(frame):\n            continue\n"),
    ("an lldb backtrace keeps every frame",
     '    lines, out, i = text.split("\\n"), [], 0\n',
     "    return text\n"),
    ("an lldb backtrace loses every frame line",
     '            out.append(f"    frame #{n}{address}{module}`{rest}")\n',
     "            pass\n"),
]


def rules_test_passes(path):
    """Whether the rules' test passes with the package found on PATH."""
    result = subprocess.run([sys.executable, rules_test], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, PYTHONPATH=path, PYTHONDONTWRITEBYTECODE="1"))
    return result.returncode == 0, [line for line in result.stdout.splitlines()
                                    if line.startswith("FAILED")]


with open(filter.__file__, encoding="utf-8") as f:
    code = f.read()
failures = 0
passes, said = rules_test_passes(os.path.dirname(package))
if not passes:
    failures += 1
    print("FAILED: the filter's test fails on the filter itself:", *said, sep="\n  ")
for what, old, new in MUTATIONS:
    if code.count(old) != 1:
        failures += 1
        print(f"FAILED: {what}: the code it changes is no longer in filter.py once; "
              f"write the change anew")
        continue
    with tempfile.TemporaryDirectory(prefix="filter-mutation.") as work:
        copy = os.path.join(work, "heapdemo_lab")
        shutil.copytree(package, copy, ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(copy, "filter.py"), "w", encoding="utf-8") as f:
            f.write(code.replace(old, new))
        passes, said = rules_test_passes(work)
    if passes:
        failures += 1
        print(f"FAILED: {what}: the filter's test still passes")
    else:
        print(f"ok: {what}: the filter's test goes red:", *(line[:100] for line in said[:2]),
              sep="\n  ")
sys.exit(1 if failures else 0)
