#!/usr/bin/env python3
"""The time from a save to heapdemo-exercise watch's verdict on it.

    watch_save.py start COMMAND SPECIMEN DIR   exercise 05 in DIR, and its watch
    watch_save.py save DIR                     one save, until its verdict: the step to time
    watch_save.py stop DIR                     Ctrl-C to the watch

start leaves the watch running, its output in DIR/watch.log.  Each save
writes the other of two sources, the exercise's and heapdemo's own, so
that each is a change, and returns once the watch has said its verdict on
it and waits again; it prints the seconds it saw from the write to the
verdict.  Time the save step many times over, with any timer of whole
commands, then stop.
"""

import os
import re
import signal
import subprocess
import sys
import time

# The end of a verdict: the line the watch says when it waits again.
WAITING = re.compile(r"^watching .*Ctrl-C ends the watch$", re.M)
# Seconds a verdict may take.
BOUND = 120


def waits(log):
    with open(log, encoding="utf-8", errors="replace") as f:
        return len(WAITING.findall(f.read()))


def until_waits(log, count):
    deadline = time.monotonic() + BOUND
    while waits(log) < count:
        if time.monotonic() > deadline:
            sys.exit(f"watch_save.py: no verdict within {BOUND} s; see {log}")
        time.sleep(0.01)


def start(command, specimen, folder):
    subprocess.run([command, "start", "05", os.path.join(folder, "watched")], check=True,
                   stdout=subprocess.DEVNULL,
                   env=dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state")))
    source = os.path.join(folder, "watched", "heapdemo.cpp")
    for name, path in (("exercise.cpp", source), ("heapdemo.cpp", specimen)):
        with open(path, "rb") as f, open(os.path.join(folder, name), "wb") as copy:
            copy.write(f.read())
    log = os.path.join(folder, "watch.log")
    with open(log, "wb") as out:
        watch = subprocess.Popen([command, "watch", os.path.join(folder, "watched")],
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True,
                                 env=dict(os.environ, XDG_STATE_HOME=os.path.join(folder, "state")))
    with open(os.path.join(folder, "watch.pid"), "w") as f:
        f.write(f"{watch.pid}\n")
    until_waits(log, 1)
    return 0


def save(folder):
    log = os.path.join(folder, "watch.log")
    seen = waits(log)
    # The two sources by turns.
    name = ("heapdemo.cpp", "exercise.cpp")[seen % 2]
    with open(os.path.join(folder, name), "rb") as f:
        text = f.read()
    written = time.monotonic()
    with open(os.path.join(folder, "watched", "heapdemo.cpp"), "wb") as f:
        f.write(text)
    until_waits(log, seen + 1)
    print(f"{time.monotonic() - written:.3f} s from the save of {name} to its verdict")
    return 0


def stop(folder):
    with open(os.path.join(folder, "watch.pid")) as f:
        pid = int(f.read())
    os.kill(pid, signal.SIGINT)
    return 0


if __name__ == "__main__":
    steps = {"start": (start, 4), "save": (save, 2), "stop": (stop, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in steps or len(sys.argv) != steps[sys.argv[1]][1] + 1:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(steps[sys.argv[1]][0](*sys.argv[2:]))
