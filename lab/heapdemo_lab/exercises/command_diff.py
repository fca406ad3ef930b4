"""heapdemo-exercise diff DIR: the learner's change, DIR's heapdemo.cpp
against the source of the exercise that start put there."""

import sys

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import catalogue, learner_folder
from heapdemo_lab.exercises.changes import changes, coloured
from heapdemo_lab.exercises.named import (SOURCE, Failure, as_typed, command_name,
                                          exercise_source)


def run(folder):
    try:
        held = learner_folder.read(folder, catalogue.default().EXERCISES)
    except learner_folder.Unreadable as error:
        raise Failure(str(error)) from None
    if held is None:
        raise Failure(f"{folder} holds no {SOURCE}")
    if held.exercise is None:
        raise Failure(f"{folder} holds no exercise that {command_name()} start put there "
                      f"({learner_folder.MARK} names none): {command_name()} start NN "
                      f"{as_typed(folder)} starts one")
    mine = changes(exercise_source(held.exercise), held.data,
                   f"exercise {held.exercise}'s {SOURCE}", held.path)
    if not mine:
        print(f"{visible(held.path)} is exercise {held.exercise}'s source as start gave it: "
              f"no change yet")
        return 0
    for line in coloured(mine, sys.stdout):
        print(line)
    return 0
