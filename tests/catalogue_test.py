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
import tempfile
import tomllib
import unittest

from ctest_unittest import main
from heapdemo_lab.exercises import catalogue

args = None
# The first exercise, which the broken catalogues break.
FIRST = None


def guide_sheet(path):
    """The table of the guide's section "The learner's sheet", its lines as
    they stand."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^#+ The learner's sheet\n(.*?)(?=^#|\Z)", text, re.S | re.M)
    table = re.search(r"^\|.*\n(?:\|.*\n)*", section.group(1), re.M) if section else None
    return table.group(0).splitlines() if table else []


class Catalogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.key = catalogue.load(args.catalogue)
        except catalogue.CatalogueError as error:
            raise AssertionError(f"the catalogue does not load: {error}")
        with open(args.catalogue, "rb") as f:
            cls.data = tomllib.load(f)

    def test_each_exercise_has_its_change(self):
        self.assertEqual(catalogue.diff_problems(self.key.EXERCISES, args.diffs), [])

    def test_the_guides_sheet_row_by_row(self):
        shown = guide_sheet(args.guide)
        self.assertTrue(shown, f"{args.guide} has no learner's sheet")
        rows = dict(re.findall(r"^\| (\d\d) \| (.*) \|$", "\n".join(shown), re.M))
        for name, exercise in self.key.EXERCISES.items():
            with self.subTest(exercise=name):
                self.assertIn(name, rows, f"exercise {name} is not on {args.guide}'s sheet")
                self.assertEqual(rows[name], exercise.sheet.replace("|", "\\|"))
        self.assertEqual(sorted(set(rows) - set(self.key.EXERCISES)), [],
                         f"exercises on {args.guide}'s sheet, not in the catalogue")

    def test_the_guides_sheet_as_a_whole(self):
        shown, made = guide_sheet(args.guide), self.key.sheet_table().splitlines()
        self.assertEqual(shown, made, f"{args.guide}'s sheet is not the catalogue's:\n"
                         + "\n".join(difflib.unified_diff(shown, made, args.guide,
                                                          "the catalogue", lineterm="")))

    def test_no_two_exercises_show_one_line_first(self):
        """A learner tells the exercises apart by the first view that shows
        each: no two show the same line first, in the same view."""
        self.assertEqual(self.key.clashes(), [])

    def assertRefused(self, load, said):
        with self.assertRaises(catalogue.CatalogueError) as refused:
            load()
        self.assertIn(said, str(refused.exception))

    def test_the_loader_refuses_a_broken_catalogue(self):
        """The loader refuses the catalogue broken in each of these ways,
        and says where."""
        for what, change, said in broken_catalogues():
            with self.subTest(what):
                mutated = copy.deepcopy(self.data)
                change(mutated)
                self.assertRefused(lambda: catalogue.from_data(mutated, "the catalogue"), said)

    def test_the_rule_finds_two_exercises_showing_one_line_first(self):
        """Everywhere, or only where a processor shows one of them
        otherwise."""
        second = sorted(self.data["exercises"])[1]
        before = catalogue.from_data(self.data, "the catalogue").clashes()
        for what, change, said in [
                ("the same cells", lambda data: data["exercises"][second].update(
                    shows=copy.deepcopy(data["exercises"][FIRST]["shows"])),
                 f"exercises {FIRST} and {second} both show first, in "),
                # 03's plain run made what 07's shows on arm64.
                ("on arm64 alone", lambda data: data["exercises"]["03"]["shows"].update(
                    run=copy.deepcopy(
                        data["exercises"]["07"]["on_architecture"]["arm64"]["run"]["shows"])),
                 "exercises 03 and 07 both show first, in plain run on arm64: ")]:
            with self.subTest(what):
                mutated = copy.deepcopy(self.data)
                change(mutated)
                found = [clash for clash in catalogue.from_data(mutated, "the catalogue").clashes()
                         if clash not in before]
                self.assertEqual(len(found), 1, found)
                self.assertIn(said, found[0])

    def test_the_changes_and_the_exercises(self):
        """One change gone, or one of no exercise."""
        with tempfile.TemporaryDirectory(prefix="catalogue-test.") as work:
            gone, extra = changes(os.path.join(work, "gone")), changes(os.path.join(work, "extra"))
            os.remove(os.path.join(gone, f"{FIRST}.diff"))
            open(os.path.join(extra, "99.diff"), "w").close()
            with self.subTest(f"an exercise without its change ({FIRST}.diff gone)"):
                self.assertRefused(lambda: catalogue.load(args.catalogue, diffs=gone),
                                   f"exercise {FIRST} has no {os.path.join(gone, FIRST + '.diff')}")
            with self.subTest("a change without its exercise (99.diff added)"):
                self.assertRefused(lambda: catalogue.load(args.catalogue, diffs=extra),
                                   f"{os.path.join(extra, '99.diff')} is no exercise of the "
                                   f"catalogue's")


def changes(folder):
    """The exercises' changes, copied into FOLDER."""
    os.makedirs(folder)
    for entry in os.listdir(args.diffs):
        if entry.endswith(".diff"):
            shutil.copy(os.path.join(args.diffs, entry), folder)
    return folder


def broken(change):
    def made(data):
        exercise = data["exercises"][FIRST]
        change(exercise)
    return made


def broken_catalogues():
    """(what, the change, what the loader says of it), each made to
    the first exercise."""
    return [
        ("a missing cell", broken(lambda e: e["shows"].pop("memcheck")),
         f"exercise {FIRST}: no cell for memcheck"),
        ("a cell for no view", broken(lambda e: e["shows"].update(valgrind="a line")),
         "valgrind is no view"),
        ("a cell that is neither a line nor false", broken(lambda e: e["shows"].update(run=True)),
         f"exercise {FIRST}: run: a line"),
        ("one of a single cell", broken(lambda e: e["shows"].update(run={"one_of": ["a line"]})),
         f"exercise {FIRST}: run: one_of: two cells or more are wanted"),
        ("a shared line that is not there",
         broken(lambda e: e["shows"].update(run={"shared": "aborted.gdb"})),
         "no shared line 'aborted.gdb'"),
        ("a note for no view", broken(lambda e: e.setdefault("why", []).append(
            {"views": [], "text": "a reason"})), f"exercise {FIRST}: a note for no view"),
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
         f"exercise {FIRST}: sheet: one line"),
        ("a first hint in a view that is none", broken(lambda e: e.update(first_hint="valgrind")),
         "valgrind is no view"),
        ("a first hint in a view that shows nothing of the fault",
         broken(lambda e: e["shows"].update(syscalls=False) or e.update(first_hint="syscalls")),
         f"exercise {FIRST}: first_hint: syscalls is no lab view that shows the fault"),
        ("a first hint in a view that is no lab view",
         broken(lambda e: e["shows"].update(asan="a line") or e.update(first_hint="asan")),
         f"exercise {FIRST}: first_hint: asan is no lab view that shows the fault"),
    ]


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--guide", required=True)
    parser.add_argument("--diffs", required=True, help="the folder of the exercises' NN.diff")
    args, rest = parser.parse_known_args()
    with open(args.catalogue, "rb") as f:
        FIRST = sorted(tomllib.load(f)["exercises"])[0]
    main(rest)
