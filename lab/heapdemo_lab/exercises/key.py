"""The teacher's key to the exercises: each one's fault, and which view
shows it with which line, as Markdown.

    python3 lab/key.py [--programs DIR]

DIR holds the exercises' programs and their sanitizer builds, as the
package installs them in /usr/lib/heapdemo; a build tree's are in its
exercises/ folder.
"""

import argparse
import shlex
import sys

from heapdemo_lab.exercises import catalogue



def command(programs, name, view):
    """How the key's line of a sanitizer's column is run."""
    environment = [f"{variable}={shlex.quote(value)}"
                   for variable, value in catalogue.default().ENVIRONMENT[view].items()]
    return " ".join(environment + [shlex.quote(f"{programs}/exercise-{name}-{view}")])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", default="/usr/lib/heapdemo",
                        help="the folder of the exercises' programs")
    args = parser.parse_args()
    print("# heapdemo's exercises: the key\n")
    print("Each exercise is heapdemo with one fault planted on purpose.  The table")
    print("says which view shows it: a view marked yes prints the line given")
    print("below it, which heapdemo's own view lacks; a view marked - prints the")
    print("exercise as it prints heapdemo.  ASan+UBSan is the exercise built with")
    print("g++'s AddressSanitizer and UndefinedBehaviorSanitizer, exercise-NN-asan,")
    print("and MSan the exercise built with clang's MemorySanitizer, exercise-NN-msan,")
    print(f"both beside exercise-NN in {args.programs}, and run as each line")
    print("below says, in that environment; * stands for what changes from run to")
    print("run.\n")

    # A learner tells the exercises apart by the first view that shows each:
    # no two may show the same line there.
    clashes = catalogue.default().clashes()
    if clashes:
        sys.exit("key.py: " + "; ".join(clashes))

    names = list(catalogue.default().VIEWS.values())
    print("| exercise | " + " | ".join(names) + " |")
    print("| --- " * (len(names) + 1) + "|")
    for name, exercise in catalogue.default().EXERCISES.items():
        marks = ["yes" if exercise.shows[view] is not None else "-" for view in catalogue.default().VIEWS]
        print(f"| {name} | " + " | ".join(marks) + " |")

    for name, exercise in catalogue.default().EXERCISES.items():
        kind = ": a promise, not a fault" if exercise.promise else ""
        print(f"\n## Exercise {name}{kind}\n\n{exercise.fault}\n")
        for view, label in catalogue.default().VIEWS.items():
            cell = exercise.shows[view]
            if cell is None:
                continue
            if view in catalogue.default().SANITIZERS:
                label = f"{label}, `{command(args.programs, name, view)}`"
            print(f"- {label}: `{catalogue.default().describe(cell)}`")
        # One line for the views that hold for the same reason.
        reasons = {}
        for view, why in exercise.why.items():
            mark = "-" if exercise.shows[view] is None else "yes"
            reasons.setdefault((why, mark), []).append(catalogue.default().VIEWS[view])
        for (why, mark), labels in reasons.items():
            listed = labels[0] if len(labels) == 1 else ", ".join(labels[:-1]) + " and " + labels[-1]
            print(f"- why {listed} {'is' if len(labels) == 1 else 'are'} {mark} here: {why}")
        for view, (cell, why) in exercise.now_and_then.items():
            print(f"- now and then, {catalogue.default().VIEWS[view]} shows `{catalogue.default().describe(cell)}` "
                  f"instead: {why}")

    for machine, differences in catalogue.default().ON_ARCHITECTURE.items():
        if differences:
            print(f"\n## On {machine}\n")
            for (name, view), (cell, reason) in sorted(differences.items()):
                print(f"- exercise {name}, {catalogue.default().VIEWS[view]}: "
                      f"{'shows `' + catalogue.default().describe(cell) + '`' if cell else 'clean'}: {reason}")
    return 0
