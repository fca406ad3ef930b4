#!/usr/bin/env python3
"""Every view of the lab run confined, as heapdemo-exercise check runs a
learner's program: in the sandbox where one can be made, at a terminal
and into a pipe, from /, with the source tree and the program's folder
readable.  Each must still hold its transcript, within the limits.

    confined_views_test.py PROGRAM SOURCE_DIR

A view whose tool is not installed, or that cannot hold on this machine,
is left out, with the reason on a line that begins with SKIP:.
"""

import concurrent.futures
import os
import shutil
import sys
import time

import timing
from heapdemo_lab import confined, filter, views
from heapdemo_lab.compare import compare
from heapdemo_lab.machine import architecture
from heapdemo_lab.run import Confinement, OverLimit, run
from heapdemo_lab.transcript import lab_views, tool_of


def run_view(view, program, source_dir, terminal, confine):
    """How long it took, what passed a limit (or None), and the Outcome."""
    started = time.monotonic()
    try:
        status, output = run(view.command, program, source_dir, "/", terminal, confine=confine)
    except OverLimit as limit:
        return time.monotonic() - started, str(limit), None
    return time.monotonic() - started, None, compare(view, status, output, program, source_dir)


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__.rsplit("\n\n", 2)[1])
    program, source_dir = map(os.path.abspath, argv[1:])
    found = confined.probe()
    if not found.works:
        print(f"SKIP: the sandbox: none can be made here: {found.cause}; the views run "
              f"with the limits alone")
    # A slower processor, an emulated one, needs as many times the time.
    limits = confined.LIMITS.with_wall(timing.scaled(confined.LIMITS.wall))
    confine = Confinement(limits, found.works, (source_dir, os.path.dirname(program)))
    entries = list(views.default().VIEWS.values())
    runs = []
    for view in lab_views(entries):
        tool = tool_of(view.command)
        if tool == filter.ITSELF:
            path = program
        elif tool == "heapdemo-doctor":
            path = os.path.join(os.path.dirname(program), tool)
        else:
            path = shutil.which(tool)
        if path is None or not os.path.exists(path):
            print(f"SKIP: {view.name}: {tool} is not installed")
        elif architecture() in view.not_on:
            print(f"SKIP: {view.name}: it cannot hold on {architecture()}")
        else:
            runs += [(view, terminal) for terminal in (True, False)]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(2, len(os.sched_getaffinity(0)) // 2)) as pool:
        futures = [pool.submit(run_view, view, program, source_dir, terminal, confine)
                   for view, terminal in runs]
        for (view, terminal), future in zip(runs, futures):
            seconds, limit, outcome = future.result()
            where = f"{view.name} {'at a terminal' if terminal else 'into a pipe'}" + (
                " in the sandbox" if found.works else "")
            if limit is None and outcome.holds:
                print(f"ok: {where} ({seconds:.2f} s)")
            else:
                failed += 1
                print(f"FAILED: {where} ({seconds:.2f} s): {limit or outcome.why()}")
    print(f"{len(runs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
