"""Run every view of heapdemo's lab on this machine, and say of each
whether it shows what the guide shows, and if not, why.

The lines it prints, the causes it tells apart and its exit status are
given in heapdemo-doctor(1).
"""

import argparse
import concurrent.futures
import os

from heapdemo_lab import confined, console, settings
from heapdemo_lab.doctor.check import check
from heapdemo_lab.doctor.probes import probe_machine
from heapdemo_lab.doctor.views import DEBUGGERS, views
from heapdemo_lab.transcript import tool_of


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tools", nargs="*", metavar="TOOL",
                        help="only the views that run these tools (gdb, valgrind, ...)")
    args = parser.parse_args()
    if not os.environ.get("HOME"):
        # gdb then warns, in every view, that it has no folder for its cache.
        console.say("heapdemo-doctor", "HOME is not set: the debuggers keep their files in the "
                    "home folder; set HOME to yours")
        return console.FAILED
    unusable = console.unusable_temporary_folder()
    if unusable:
        console.say("heapdemo-doctor", unusable)
        return console.FAILED
    found = settings.load()
    # The views name the program as the guide does: on PATH.
    os.environ["PATH"] = os.path.dirname(found.program) + os.pathsep + os.environ.get("PATH", "")
    probes = probe_machine()
    every = views(found.guide)
    if args.tools:
        unknown = set(args.tools) - {tool_of(view.command) for view in every}
        if unknown:
            parser.error(f"no view runs {', '.join(sorted(unknown))}")
        every = [view for view in every if tool_of(view.command) in args.tools]
    failed = left_out = faulty = random = 0
    # The debuggers' views one at a time, beside the others: on an emulated
    # CPU, a debugger that shares it with more of them stalls, and misses
    # the hits of its watchpoints.
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool, \
            concurrent.futures.ThreadPoolExecutor(1) as one_at_a_time:
        results = [(one_at_a_time if tool_of(view.command) in DEBUGGERS else pool)
                   .submit(check, view, probes, found.program, found.data_dir) for view in every]
        for result in results:
            line, fails = result.result()
            print(line, flush=True)
            failed += fails
            left_out += line.startswith(("optional:", "cannot hold on "))
            faulty += line.startswith("works, then ")
            random += line.startswith("works, with random addresses:")
    if failed:
        print(f"heapdemo-doctor: {failed} of {len(every)} views do not work on this machine")
    elif left_out or faulty or random:
        notes = [f"{left_out} left out"] * bool(left_out) + \
            [f"{faulty} with the tool's own fault"] * bool(faulty) + \
            [f"{random} with random addresses"] * bool(random)
        print(f"heapdemo-doctor: every view works on this machine ({len(every) - left_out} views;"
              f" {', '.join(notes)}, as said above)")
    else:
        print(f"heapdemo-doctor: every view works on this machine ({len(every)} views)")
    # Where heapdemo-exercise check can make no sandbox for a learner's
    # program, why, and what would let it: said on a run of every view.
    sandbox = confined.probe()
    if not args.tools and not sandbox.works:
        fix = f"; {sandbox.fix}" if sandbox.fix else ""
        print(f"heapdemo-doctor: heapdemo-exercise check can make no sandbox here for a "
              f"learner's program, and runs it with its limits alone: {sandbox.cause}{fix}")
    return 1 if failed else 0
