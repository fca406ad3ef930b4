"""Checking a learner's source again each time it is saved: its size,
time and file looked at twice a second, with nothing but the standard
library."""

import os
import time

# Seconds between two looks at the source; and, once it has changed,
# between two looks that must find it the same before it is checked, as
# an editor may empty a file before it writes it anew.
INTERVAL = 0.5
SETTLE = 0.1


def signature(path):
    """What changes when PATH is saved: its file, size and time; None
    while it is not there (an editor may write a new file in its place)."""
    try:
        found = os.stat(path)
    except FileNotFoundError:
        return None
    return found.st_ino, found.st_size, found.st_mtime_ns


def settled(source, now):
    """SOURCE's signature once two looks find it the same."""
    while True:
        time.sleep(SETTLE)
        then, now = now, signature(source)
        if now == then:
            return now


def watch(source, checked, gone, interval=INTERVAL):
    """Call CHECKED(the file's time) at once and after each save of SOURCE,
    and GONE() once each time it goes; until interrupted."""
    seen = False
    while True:
        now = signature(source)
        if now != seen:
            now = settled(source, now)
        if now is None:
            if seen is not None:
                gone()
        elif now != seen:
            # A save while it checks is seen at the next look.
            checked(now[2] / 1e9)
        seen = now
        time.sleep(interval)
