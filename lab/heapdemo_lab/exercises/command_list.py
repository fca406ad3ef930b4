"""heapdemo-exercise list: each exercise with its line of the learner's sheet,
whether it is fixed and whether its fault was found (both, it is done),
then how many are done."""

import sys

from heapdemo_lab.exercises import progress, terms
from heapdemo_lab.exercises.named import count, sheet


def run():
    kept, colours = progress.parts(), terms.Colours(sys.stdout)
    done = kept["fixed"] & kept["found"]
    for number, line in sheet().items():
        marks = [colours.word(part) if number in kept[part] else " " * len(part)
                 for part in progress.PARTS]
        # Both parts, it is done.
        marks.append(colours.word("done") if number in done else "    ")
        print(f"{number}  {'  '.join(marks)}  {line}")
    print(count(done))
    return 0
