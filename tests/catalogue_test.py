#!/usr/bin/env python3
"""The exercises' catalogue, held to the guide and to the exercises'
changes: the guide's learner's sheet is the catalogue's, line for line;
each exercise has its NN.diff and each NN.diff its exercise; no two
exercises show the same line first in the same view; and the loader
refuses the catalogue broken in each way it must not be.

    PYTHONPATH=lab catalogue_test.py --catalogue exercises/catalogue.toml \\
        --guide GUIDE.md --diffs exercises
"""

import argparse
import copy
import difflib
import os
import re
import shutil
import sys
import tempfile
import tomllib

sys.dont_write_bytecode = True
from heapdemo_lab.exercises import catalogue  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--catalogue", required=True)
parser.add_argument("--guide", required=True)
parser.add_argument("--diffs", required=True, help="the folder of the exercises' NN.diff")
args = parser.parse_args()

failures = 0


def fail(what):
    global failures
    failures += 1
    print(f"FAILED: {what}")


def guide_sheet(path):
    """The table of the guide's section "The learner's sheet", its lines as
    they stand."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^#+ The learner's sheet\n(.*?)(?=^#|\Z)", text, re.S | re.M)
    table = re.search(r"^\|.*\n(?:\|.*\n)*", section.group(1), re.M) if section else None
    return table.group(0).splitlines() if table else []


# The catalogue itself, with its changes.
try:
    key = catalogue.load(args.catalogue)
except catalogue.CatalogueError as error:
    fail(f"the catalogue does not load: {error}")
    sys.exit(1)
for problem in catalogue.diff_problems(key.EXERCISES, args.diffs):
    fail(problem)

# The guide's sheet, row by row, then as a whole.
made = key.sheet_table().splitlines()
shown = guide_sheet(args.guide)
if not shown:
    fail(f"{args.guide} has no learner's sheet")
rows = dict(re.findall(r"^\| (\d\d) \| (.*) \|$", "\n".join(shown), re.M))
wrong = [f"exercise {name} is not on {args.guide}'s sheet"
         for name in key.EXERCISES if name not in rows]
wrong += [f"exercise {name}: {args.guide}'s sheet says {rows[name]!r}; the catalogue, "
          f"{exercise.sheet!r}" for name, exercise in key.EXERCISES.items()
          if name in rows and rows[name] != exercise.sheet.replace("|", "\\|")]
wrong += [f"exercise {name} is on {args.guide}'s sheet, not in the catalogue"
          for name in sorted(set(rows) - set(key.EXERCISES))]
for problem in wrong:
    fail(problem)
if shown and shown != made and not wrong:
    fail(f"{args.guide}'s sheet is not the catalogue's:\n"
         + "\n".join(difflib.unified_diff(shown, made, args.guide, "the catalogue", lineterm="")))
elif shown == made:
    print(f"ok: {args.guide}'s sheet is the catalogue's, {len(key.EXERCISES)} exercises")

# A learner tells the exercises apart by the first view that shows each.
clashes = key.clashes()
for clash in clashes:
    fail(clash)
if not clashes:
    print("ok: no two exercises show the same line first, in the same view")

# The loader refuses the catalogue broken in each of these ways, and says
# where.
with open(args.catalogue, "rb") as f:
    data = tomllib.load(f)
first = sorted(data["exercises"])[0]


def broken(change):
    def made(data):
        exercise = data["exercises"][first]
        change(exercise)
    return made


REFUSED = [
    ("a missing cell", broken(lambda e: e["shows"].pop("memcheck")),
     f"exercise {first}: no cell for memcheck"),
    ("a cell for no view", broken(lambda e: e["shows"].update(valgrind="a line")),
     "valgrind is no view"),
    ("a cell that is neither a line nor false", broken(lambda e: e["shows"].update(run=True)),
     f"exercise {first}: run: a line"),
    ("one of a single cell", broken(lambda e: e["shows"].update(run={"one_of": ["a line"]})),
     f"exercise {first}: run: one_of: two cells or more are wanted"),
    ("a shared line that is not there",
     broken(lambda e: e["shows"].update(run={"shared": "aborted.gdb"})),
     "no shared line 'aborted.gdb'"),
    ("a note for no view", broken(lambda e: e.setdefault("why", []).append(
        {"views": [], "text": "a reason"})), f"exercise {first}: a note for no view"),
    ("a note for a view that is none", broken(lambda e: e.setdefault("why", []).append(
        {"views": ["valgrind"], "text": "a reason"})), "valgrind is no view"),
    ("a rarer line for a view that is none", broken(lambda e: e.update(
        now_and_then={"valgrind": {"shows": "a line", "why": "a reason"}})),
     "valgrind is no view"),
    ("a rarer line that is no line", broken(lambda e: e.update(
        now_and_then={"run": {"shows": False, "why": "a reason"}})), "is no rarer line"),
    ("a processor by platform.machine()'s name", broken(lambda e: e.update(
        on_architecture={"aarch64": {"run": {"shows": "a line", "why": "a reason"}}})),
     "aarch64 is none of Debian's names"),
    ("a key misspelt", broken(lambda e: e.update(now_and_than={})),
     "no such key: now_and_than"),
    ("a sheet line of two lines", broken(lambda e: e.update(sheet="It prints\nthe line.")),
     f"exercise {first}: sheet: one line"),
    ("a first hint in a view that is none", broken(lambda e: e.update(first_hint="valgrind")),
     "valgrind is no view"),
    ("a first hint in a view that shows nothing of the fault",
     broken(lambda e: e["shows"].update(syscalls=False) or e.update(first_hint="syscalls")),
     f"exercise {first}: first_hint: syscalls is no lab view that shows the fault"),
    ("a first hint in a view that is no lab view",
     broken(lambda e: e["shows"].update(asan="a line") or e.update(first_hint="asan")),
     f"exercise {first}: first_hint: asan is no lab view that shows the fault"),
]


def refused(what, load, said):
    try:
        load()
        fail(f"the loader takes {what}")
    except catalogue.CatalogueError as error:
        if said in str(error):
            print(f"ok: the loader refuses {what}: {error}")
        else:
            fail(f"the loader refuses {what}, but says {error}, not {said!r}")


for what, change, said in REFUSED:
    mutated = copy.deepcopy(data)
    change(mutated)
    refused(what, lambda: catalogue.from_data(mutated, "the catalogue"), said)

# The rule finds two exercises made to show one line first: everywhere, or
# only where a processor shows one of them otherwise.
second = sorted(data["exercises"])[1]
CLASHES = [
    ("the same cells", lambda data: data["exercises"][second].update(
        shows=copy.deepcopy(data["exercises"][first]["shows"])),
     f"exercises {first} and {second} both show first, in "),
    # 03's plain run made what 07's shows on arm64.
    ("on arm64 alone", lambda data: data["exercises"]["03"]["shows"].update(
        run=copy.deepcopy(data["exercises"]["07"]["on_architecture"]["arm64"]["run"]["shows"])),
     "exercises 03 and 07 both show first, in plain run on arm64: "),
]
for what, change, said in CLASHES:
    mutated = copy.deepcopy(data)
    change(mutated)
    found = [clash for clash in catalogue.from_data(mutated, "the catalogue").clashes()
             if clash not in clashes]
    if len(found) == 1 and said in found[0]:
        print(f"ok: the rule finds {what}: {found[0]}")
    else:
        fail(f"the rule finds {found} where two exercises show one line first, {what}, "
             f"not {said!r}")


def changes(folder):
    """The exercises' changes, copied into FOLDER."""
    os.makedirs(folder)
    for entry in os.listdir(args.diffs):
        if entry.endswith(".diff"):
            shutil.copy(os.path.join(args.diffs, entry), folder)
    return folder


# And the changes: one gone, or one of no exercise.
with tempfile.TemporaryDirectory(prefix="catalogue-test.") as work:
    gone, extra = changes(os.path.join(work, "gone")), changes(os.path.join(work, "extra"))
    os.remove(os.path.join(gone, f"{first}.diff"))
    open(os.path.join(extra, "99.diff"), "w").close()
    refused(f"an exercise without its change ({first}.diff gone)",
            lambda: catalogue.load(args.catalogue, diffs=gone),
            f"exercise {first} has no {os.path.join(gone, first + '.diff')}")
    refused("a change without its exercise (99.diff added)",
            lambda: catalogue.load(args.catalogue, diffs=extra),
            f"{os.path.join(extra, '99.diff')} is no exercise of the catalogue's")

sys.exit(1 if failures else 0)
