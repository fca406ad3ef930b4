"""heapdemo-exercise hint NN: the next of exercise NN's hints."""

from heapdemo_lab.exercises import hints, progress
from heapdemo_lab.exercises.named import Failure, exercise_number


def run(number):
    number = exercise_number(number)
    try:
        step = progress.next_hint(number, hints.STEPS)
    except progress.NoState as error:
        raise Failure(f"the hint reached cannot be kept: {error}") from None
    for line in hints.hint(number, step):
        print(line)
    if step == hints.STEPS:
        print("That is the last hint: the next one is this one again.")
    return 0
