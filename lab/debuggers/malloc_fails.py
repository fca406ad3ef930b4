# Runs the program with the malloc in main failing: gdb makes it return a
# null pointer at once, as malloc does when no block is to be had, and lets
# the program go on from there.  Reports what reached standard output, how
# it ends, and which of the blocks it asked for it still held at its end.
# The report goes to standard error, apart from gdb's own messages.
import importlib.util
import os
import sys
import signal
import tempfile

import gdb

# gdb runs a script with no folder of its own on the path: its helper
# beside it is loaded by name, and nothing is written beside it.
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location(
    "gdb_program", os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_program.py"))
gdb_program = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gdb_program)

gdb.execute("set confirm off")
gdb.execute("set pagination off")
with tempfile.TemporaryDirectory() as folder:
    # The program's standard output, into a file of this script's own.
    output = os.path.join(folder, "output")
    gdb.execute("tbreak main", to_string=True)
    gdb.execute(f"run > '{output}'", to_string=True)
    gdb_program.track_blocks()
    gdb.execute("advance malloc", to_string=True)
    # Where malloc's own code is inlined, gdb stops in that: malloc is the
    # first frame of that name, on the way out.
    frame = gdb.newest_frame()
    while frame is not None and frame.name() not in gdb_program.FUNCTIONS \
            and "malloc" not in (frame.name() or ""):
        frame = frame.older()
    if frame is None or "malloc" not in (frame.name() or ""):
        gdb_program.report("main calls no malloc")
        gdb.execute("kill", to_string=True)
        raise SystemExit
    while frame.older() is not None and "malloc" in (frame.older().name() or ""):
        frame = frame.older()
    frame.select()
    caller = frame.older()
    gdb.execute("return (void *) 0", to_string=True)
    gdb_program.report(f"malloc returns a null pointer to {caller.name() if caller else '??'}")
    gdb.execute("continue", to_string=True)
    if gdb.selected_inferior().pid:
        stopped_by = int(gdb.parse_and_eval("$_siginfo.si_signo"))
        gdb_program.report(f"stopped by {signal.Signals(stopped_by).name}")
    gdb_program.report_end()
    with open(output, "rb") as f:
        written = f.read(4096)
    gdb_program.report(f"standard output: {f'{len(written)} bytes' if written else 'nothing'}")
held = [gdb_program.obtained(block) for block in gdb_program.blocks
        if gdb_program.own(block) and not block["released"]]
gdb_program.report(f"held at exit: {'; '.join(held) or 'nothing'}")
