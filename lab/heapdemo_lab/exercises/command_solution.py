"""heapdemo-exercise solution NN: exercise NN's fault, and its mend as the
change that makes the exercise's source heapdemo's again; once this user
has the exercise done, and not before."""

import os
import sys

from heapdemo_lab import settings
from heapdemo_lab.exercises import catalogue, progress
from heapdemo_lab.exercises.findings import NAME as FINDINGS
from heapdemo_lab.exercises.changes import changes, coloured
from heapdemo_lab.exercises.named import (SOURCE, Failure, command_name, exercise_number,
                                          exercise_source)


def heapdemo_source():
    with open(os.path.join(settings.load().data_dir, "src", SOURCE), "rb") as f:
        return f.read()


# What an exercise not done lacks, in words.
WORDS = {("fixed", "found"): "neither fixed nor found", ("fixed",): "found, not fixed",
         ("found",): "fixed, not found"}


def run(number):
    number = exercise_number(number)
    try:
        kept = progress.parts()
    except progress.NoState as error:
        raise Failure(f"whether exercise {number} is done cannot be read: {error}") from None
    lacking = [part for part in progress.PARTS if number not in kept[part]]
    if lacking:
        raise Failure(f"exercise {number} is not done yet: it is {WORDS[tuple(lacking)]}; "
                      f"its solution is shown once a check of your folder has found your fix "
                      f"fixed and what your {FINDINGS} says found; {command_name()} hint "
                      f"{number} gives a hint")
    print(f"Exercise {number}'s fault: {catalogue.default().EXERCISES[number].fault}")
    print(f"Its mend: this change makes exercise {number}'s {SOURCE} heapdemo's again.")
    mend = changes(exercise_source(number), heapdemo_source(),
                   f"exercise {number}'s {SOURCE}", f"heapdemo's {SOURCE}")
    for line in coloured(mend, sys.stdout):
        print(line)
    return 0
