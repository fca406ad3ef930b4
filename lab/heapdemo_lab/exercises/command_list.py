"""heapdemo-exercise list: each exercise with its line of the learner's sheet,
and which are done, then how many."""

import sys

from heapdemo_lab.exercises import progress, terms
from heapdemo_lab.exercises.named import count, sheet


def run():
    done, colours = progress.done(), terms.Colours(sys.stdout)
    for number, line in sheet().items():
        mark = colours.word("done") if number in done else "    "
        print(f"{number}  {mark}  {line}")
    print(count(done))
    return 0
