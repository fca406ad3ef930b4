"""The exercises and the folders as the learner types them: an exercise's
number, its source and its line of the learner's sheet, a folder as a word
of the command line, and how this command is typed."""

import os
import shlex

from heapdemo_lab import settings
from heapdemo_lab.exercises import catalogue, check

SOURCE = check.SOURCE
Failure = check.Failure


def folder_named(name):
    """NAME, a folder as the learner gave it, or a Failure where it is
    empty, which names no folder."""
    if not name:
        raise Failure("an empty name names no folder: give the folder's name, "
                      "or . for the one you are in")
    return name


def count(done):
    """How many of the exercises DONE (numbers) holds, in words."""
    every = sheet()
    return f"{len(set(done) & set(every))} of {len(every)} done"


def command_name():
    """How this command is typed, as the build or the package decided: for
    what it tells the learner to type next."""
    return settings.load().command


def sheet():
    """The learner's sheet: each exercise's number with its line, in order."""
    return {name: exercise.sheet for name, exercise in catalogue.default().EXERCISES.items()}


def as_typed(folder):
    """FOLDER as a word that the command line reads as a folder, not as an
    option, quoted for the shell."""
    return shlex.quote(os.path.join(".", folder) if folder.startswith("-") else folder)


def exercise_number(number):
    """NUMBER as the catalogue names the exercise, or a Failure."""
    if number.isdigit() and len(number) < 2:
        number = number.zfill(2)
    if number not in catalogue.default().EXERCISES:
        raise Failure(f"no exercise {number}: {command_name()} list gives them")
    return number


def exercise_source(number):
    with open(os.path.join(settings.load().exercise_sources, number, SOURCE), "rb") as f:
        return f.read()
