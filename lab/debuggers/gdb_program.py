# What the lab's gdb readers share: the program run to the calloc that bla
# calls, and how it ended.  Reports go to standard error, apart from gdb's
# own messages.
import signal
import sys

import gdb


def report(text):
    print(text, file=sys.stderr)


def run_to_calloc_in_bla(otherwise):
    """The program run to bla and on into its calloc.  Where bla calls
    none, OTHERWISE is reported, the program killed, and the reader ends."""
    gdb.execute("set pagination off")
    gdb.execute("break bla", to_string=True)
    gdb.execute("run", to_string=True)
    gdb.execute("advance calloc", to_string=True)
    if "calloc" not in (gdb.selected_frame().name() or ""):
        report(otherwise)
        gdb.execute("kill", to_string=True)
        raise SystemExit


def report_end():
    """Runs the program to its end, and says how it ended."""
    if gdb.selected_inferior().pid:
        gdb.execute("continue", to_string=True)
    killed_by = gdb.convenience_variable("_exitsignal")
    if killed_by is not None:
        report(f"killed by {signal.Signals(int(killed_by)).name}")
    else:
        report(f"exit code {gdb.convenience_variable('_exitcode')}")
