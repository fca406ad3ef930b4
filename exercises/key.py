"""The teacher's key to the exercises: each one's fault, and which view
shows it with which line, as Markdown.

    python3 key.py
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the installed lab
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import detectors  # noqa: E402

print("# heapdemo's exercises: the key\n")
print("Each exercise is heapdemo with one fault planted on purpose.  The table")
print("says which view shows it: a view marked yes prints the line given")
print("below it, which heapdemo's own view lacks; a view marked - prints the")
print("exercise as it prints heapdemo.  ASan+UBSan is the g++ build, MSan the")
print("clang build; * stands for what changes from run to run.\n")

names = list(detectors.VIEWS.values())
print("| exercise | " + " | ".join(names) + " |")
print("| --- " * (len(names) + 1) + "|")
for name, exercise in detectors.EXERCISES.items():
    marks = ["yes" if exercise.shows[view] is not None else "-" for view in detectors.VIEWS]
    print(f"| {name} | " + " | ".join(marks) + " |")

for name, exercise in detectors.EXERCISES.items():
    print(f"\n## Exercise {name}\n\n{exercise.fault}\n")
    for view, label in detectors.VIEWS.items():
        cell = exercise.shows[view]
        if cell is not None:
            print(f"- {label}: `{detectors.describe(cell)}`")

for machine, differences in detectors.ON_ARCHITECTURE.items():
    if differences:
        print(f"\n## On {machine}\n")
        for (name, view), (cell, reason) in sorted(differences.items()):
            print(f"- exercise {name}, {detectors.VIEWS[view]}: "
                  f"{'shows `' + detectors.describe(cell) + '`' if cell else 'clean'}: {reason}")
