"""Writes a document for heapdemo as built or installed: every command
written for the program on PATH, and the lab's files, the source and the
exercises where they are.

    python3 -m heapdemo_lab.guide INPUT OUTPUT BINDIR DATADIR EXERCISES

DATADIR is the folder that holds src/, lab/ and exercises/; BINDIR the
program's; EXERCISES the exercises' programs'.
"""

import os
import re
import sys

from heapdemo_lab.filter import PROGRAM, SOURCE_DIR

# The build's folder, as the tree's documents name it.
BUILD = os.path.dirname(PROGRAM)


def written_for(text, bindir, datadir, exercises):
    text = text.replace(f"{BUILD}/exercises/", f"{exercises}/")
    text = text.replace(SOURCE_DIR + PROGRAM[1:], f"{bindir}/heapdemo")
    # The programs on PATH: the learner's loop of the exercises, and heapdemo.
    text = text.replace(f"{BUILD}/heapdemo-exercise", "heapdemo-exercise")
    text = text.replace(PROGRAM, "heapdemo")
    text = text.replace(SOURCE_DIR + "/", f"{datadir}/")
    # The lab's files and the source, named from the top of the tree.
    return re.sub(r"([ '`(])(lab/|src/heapdemo\.cpp)", lambda m: f"{m.group(1)}{datadir}/{m.group(2)}",
                  text)


def main(argv):
    if len(argv) != 6:
        raise SystemExit(__doc__.rsplit("\n\n", 2)[1])
    source, output, bindir, datadir, exercises = argv[1:]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    with open(output, "w", encoding="utf-8") as f:
        f.write(written_for(text, bindir, datadir, exercises))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
