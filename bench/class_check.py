#!/usr/bin/env python3
"""A class's folders, for timing heapdemo-exercise check of them all: ten
fixed (heapdemo's own source), ten not fixed (exercises 01 to 10 as
started) and ten whose source does not compile.

    class_check.py COMMAND SPECIMEN DIR

COMMAND is heapdemo-exercise, SPECIMEN heapdemo's source; the folders are
made in DIR (which must not be there yet), and their names are printed,
one a line.  Then time, for example on two processors:

    XDG_STATE_HOME=DIR/state taskset -c 0,1 COMMAND check DIR/*-*
"""

import os
import subprocess
import sys

EACH = 10


def main(command, specimen, folder):
    with open(specimen, encoding="utf-8") as f:
        fixed = f.read()
    # A statement left without its end: g++ stops there.
    broken = fixed.replace("return 0;", "return 0", 1)
    os.makedirs(folder)
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state"))
    made = []
    for kind, source in (("fixed", fixed), ("not-fixed", None), ("broken", broken)):
        for n in range(1, EACH + 1):
            place = os.path.join(folder, f"{kind}-{n:02}")
            subprocess.run([command, "start", f"{n:02}", place], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            if source is not None:
                with open(os.path.join(place, "heapdemo.cpp"), "w", encoding="utf-8") as f:
                    f.write(source)
            made.append(place)
    print("\n".join(made))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(main(*sys.argv[1:]))
