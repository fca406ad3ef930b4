#!/usr/bin/env python3
"""A class's folders, for timing heapdemo-exercise check of them all: ten
fixed (heapdemo's own source), ten not fixed (exercises 01 to 10 as
started), five whose source does not compile, three that loop for ever
and two that flood their output.

    class_check.py COMMAND SPECIMEN DIR

COMMAND is heapdemo-exercise, SPECIMEN heapdemo's source; the folders are
made in DIR (which must not be there yet), and their names are printed,
one a line.  Then time, for example on two processors:

    XDG_STATE_HOME=DIR/state taskset -c 0,1 COMMAND check DIR/*-*
"""

import os
import subprocess
import sys

# Each kind of folder, and how many.
KINDS = {"fixed": 10, "not-fixed": 10, "broken": 5, "loops": 3, "floods": 2}


def main(command, specimen, folder):
    with open(specimen, encoding="utf-8") as f:
        fixed = f.read()
    # A statement left without its end: g++ stops there; after the line,
    # a loop, or the line again without end.
    broken = fixed.replace("return 0;", "return 0", 1)
    printed = 'std::printf("%s", buffer2);'
    sources = {"fixed": fixed, "not-fixed": None, "broken": broken,
               "loops": fixed.replace(printed, printed + "\n    for (;;) {}", 1),
               "floods": fixed.replace(printed, "for (;;) " + printed, 1)}
    for kind in ("loops", "floods"):
        if sources[kind] == fixed:
            raise SystemExit(f"{specimen} holds no {printed}")
    os.makedirs(folder)
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state"))
    made = []
    for kind, count in KINDS.items():
        for n in range(1, count + 1):
            place = os.path.join(folder, f"{kind}-{n:02}")
            subprocess.run([command, "start", f"{n:02}", place], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            if sources[kind] is not None:
                with open(os.path.join(place, "heapdemo.cpp"), "w", encoding="utf-8") as f:
                    f.write(sources[kind])
            made.append(place)
    print("\n".join(made))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(main(*sys.argv[1:]))
