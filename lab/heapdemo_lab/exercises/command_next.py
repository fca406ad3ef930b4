"""heapdemo-exercise next: the first exercise not done, with its line of
the learner's sheet and the command that starts it."""

import shlex

from heapdemo_lab.exercises import progress
from heapdemo_lab.exercises.named import command_name, count, sheet


def run():
    done = progress.done()
    every = sheet()
    left = [number for number in every if number not in done]
    if not left:
        print(f"All {len(every)} exercises are done.")
        return 0
    number = left[0]
    print(f"Next: exercise {number}: {every[number]}")
    print(f"    {shlex.quote(command_name())} start {number} exercise-{number}")
    print(count(done))
    return 0
