"""heapdemo-exercise reset DIR: DIR's exercise's source put back, the learner's
kept beside it."""

import os

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import catalogue, learner_folder, progress
from heapdemo_lab.exercises.named import (SOURCE, Failure, as_typed, command_name, count,
                                          exercise_source)


def run(folder):
    number = learner_folder.recorded(folder)
    if number is None or number not in catalogue.default().EXERCISES:
        raise Failure(f"{folder} holds no exercise that {command_name()} start put there "
                      f"({os.path.join(folder, learner_folder.MARK)} names none): "
                      f"{command_name()} start NN {as_typed(folder)} starts one")
    source = os.path.join(folder, SOURCE)
    kept = learner_folder.reset(source, exercise_source(number))
    mine = f"; yours is kept as {visible(kept)}" if kept else "; yours was the same"
    print(f"Exercise {number}'s source is back in {visible(source)}{mine}")
    # The folder holds the exercise as started again: not done, for the
    # one who started it there.
    try:
        if learner_folder.started_here(folder) and progress.unmark_done(number):
            print(f"Exercise {number} is not done any more: {count(progress.done())}")
    except progress.NoState as error:
        raise Failure(f"exercise {number} cannot be marked not done: {error}") from None
    return 0
