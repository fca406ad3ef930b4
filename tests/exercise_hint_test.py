#!/usr/bin/env python3
"""heapdemo-exercise hint: each exercise's hints come in their steps, the
first naming a view whose command, run, shows the key's line, the second
giving that line, the last the function and lines of the exercise's
change, and then the last again; each user's steps are that user's own.

    exercise_hint_test.py --command PATH --specimen SRC --changes DIR [hints]
"""

import difflib
import os
import re
import shlex
import subprocess
import tempfile

import timing
from cases import rows
from exercise_command import COLUMN, KEY, NUMBERS, SPECIMEN, Case, main, run
from heapdemo_lab.compare import compare
from heapdemo_lab.exercises import catalogue, verdict
from heapdemo_lab.machine import architecture


def after(text, head):
    """The indented lines after the line that ends with HEAD."""
    lines = text.splitlines()
    at = next((i for i, line in enumerate(lines) if line.endswith(head)), len(lines))
    block = []
    for line in lines[at + 1:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block


def changed_lines(source):
    """The lines of an exercise's SOURCE that differ from heapdemo's, and
    those on each side of where heapdemo's lines are gone, by number."""
    lines = set()
    matcher = difflib.SequenceMatcher(None, SPECIMEN.splitlines(), source, autojunk=False)
    for tag, _, _, first, last in matcher.get_opcodes():
        if tag != "equal":
            lines.update(range(first + 1, last + 1) if last > first else (first, first + 1))
    return lines


def key_lines(cell):
    """The lines of the key's CELL that a view shows of the fault."""
    if isinstance(cell, catalogue.Lacks):
        return [cell.line]
    return [cell] if isinstance(cell, str) else cell or []


class Hints(Case):

    @classmethod
    def setUpClass(cls):
        # Each exercise's hint asked four times, once for all the cases,
        # in a state folder of its own: (status, output, error) each time.
        scratch = tempfile.TemporaryDirectory(prefix="heapdemo-exercise-hints.")
        cls.addClassCleanup(scratch.cleanup)
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(scratch.name, "state"))
        cls.asked = {number: [run("hint", number, env=env) for _ in range(4)]
                     for number in rows(NUMBERS)}

    def hints_of(self, number, steps=4):
        """What each of the first STEPS calls of hint NUMBER said."""
        said = []
        for status, out, err in self.asked[number][:steps]:
            self.assertEqual(status, 0, out + err)
            said.append(out)
        return said

    def view_of(self, number, first):
        """The key's column that the FIRST hint names, and its cell."""
        found = re.search(r"look at it in the view (.+?)(?:, under \S+)?: there heapdemo promises",
                          first)
        self.assertTrue(found, first)
        view = COLUMN.get(found.group(1))
        self.assertIn(view, KEY.LAB_VIEWS, f"it names no lab view: {found.group(1)}")
        cell = KEY.cells(number, architecture())[view]
        self.assertIsNotNone(cell, f"the key marks {view} clean for exercise {number}")
        return view, cell

    def test_each_step_in_turn_then_the_last_again(self):
        for number in rows(NUMBERS):
            with self.subTest(exercise=number):
                said = self.hints_of(number)
                steps = [re.findall(rf"(?m)^exercise {number}, hint (\d) of 3", text)
                         for text in said]
                self.assertEqual(steps, [["1"], ["2"], ["3"], ["3"]])
                self.assertNotEqual(said[1].split(":", 1)[1:], said[0].split(":", 1)[1:],
                                    "the second hint is the first")

    def test_the_first_names_a_view_whose_command_shows_the_fault(self):
        for number in rows(NUMBERS):
            with self.subTest(exercise=number):
                first = self.hints_of(number, 1)[0]
                view, cell = self.view_of(number, first)
                command = after(first, "Its command:")
                self.assertTrue(command, first)
                program = next((word for word in shlex.split(command[0])
                                if word.endswith(f"exercise-{number}")), None)
                self.assertIsNotNone(program, f"its command names no exercise-{number}")
                with tempfile.TemporaryDirectory(prefix="hint-view.") as cwd:
                    result = subprocess.run(["bash", "-o", "pipefail", "-c", command[0]],
                                            cwd=cwd, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            timeout=timing.scaled(timing.COMMAND_TAKES),
                                            env=dict(os.environ, LC_ALL="C"))
                outcome = compare(verdict.lab_view(view), result.returncode,
                                  result.stdout.decode("utf-8", "backslashreplace"), program,
                                  verdict.SOURCE_DIR)
                self.assertTrue(KEY.shows(cell, outcome.got + [verdict.ending(outcome.status)],
                                          outcome.want + [verdict.ending(0)]),
                                f"{command[0]} does not show {KEY.describe(cell)}:\n"
                                + "\n".join(outcome.got))

    def test_the_second_gives_the_keys_line(self):
        for number in rows(NUMBERS):
            with self.subTest(exercise=number):
                first, second = self.hints_of(number, 2)
                _, cell = self.view_of(number, first)
                lines = key_lines(cell)
                self.assertTrue(lines)
                for line in lines:
                    self.assertIn(f"    {line.strip()}\n", second)

    def test_the_last_gives_the_function_and_lines_of_the_change(self):
        for number in rows(NUMBERS):
            with self.subTest(exercise=number):
                last = self.hints_of(number, 3)[2]
                source = self.started(number).splitlines()
                place = re.search(r"the fault lies in (\w+), at lines? (\d+)(?:-\d+)?", last)
                self.assertTrue(place, last)
                quoted = [re.fullmatch(r"(\d+)\t(.*)", line) for line in after(last, ":")]
                self.assertTrue(quoted and all(quoted), last)
                for found in quoted:
                    self.assertEqual(source[int(found.group(1)) - 1], found.group(2), last)
                    self.assertIn(int(found.group(1)), changed_lines(source), last)
                self.assertTrue(any(re.match(rf"\S.*\b{place.group(1)}\(", line)
                                    for line in source[:int(place.group(2))]),
                                f"{place.group(1)} begins after line {place.group(2)}")

    def test_each_users_steps_are_that_users_own(self):
        for _ in range(2):
            status, out, err = run("hint", NUMBERS[0])
            self.assertEqual(status, 0, out + err)
        self.assertRegex(out, rf"^exercise {NUMBERS[0]}, hint 2 of 3")
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.work, "another"))
        status, out, err = run("hint", NUMBERS[0], env=env)
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, rf"^exercise {NUMBERS[0]}, hint 1 of 3")


if __name__ == "__main__":
    main({"hints": ("Hints", None)})
