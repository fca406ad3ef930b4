"""heapdemo-exercise watch DIR: DIR checked as check does, at once and again
at each save."""

import sys
import time

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import many_folders, report, terms, watch
from heapdemo_lab.exercises.command_check import check_one, confinement, no_source
from heapdemo_lab.exercises.named import Failure

# The status of a watch ended by Ctrl-C, as a shell gives it.
INTERRUPTED = 130


def run(folder, sandbox=False, timeout=None):
    held = many_folders.source_of(folder, no_source(folder))
    if isinstance(held, many_folders.Checked):
        raise Failure(f"{many_folders.NOT_CHECKED}: {held.error}")
    source = held.path
    confine = confinement(sandbox, timeout, alone=held)
    out = report.Writer(sys.stdout)
    shown = visible(source)
    waiting = f"watching {shown}: each save checks it again; Ctrl-C ends the watch"

    def checked(saved):
        at = time.strftime("%H:%M:%S", time.localtime(saved))
        out.line(out.colours(f"--- {shown} as saved at {at}", terms.BOLD))
        one = check_one(folder, confine, out)
        if one.outcome == many_folders.NOT_CHECKED:
            out.line(f"{out.word(many_folders.NOT_CHECKED)}: {visible(one.error)}")
        out.line(waiting)
        out.flush()

    def gone():
        out.line(f"{shown} is gone: watching for it to come back; Ctrl-C ends the watch")
        out.flush()

    try:
        watch.watch(source, checked, gone)
    except KeyboardInterrupt:
        print(f"\nstopped watching {shown}", flush=True)
        return INTERRUPTED
