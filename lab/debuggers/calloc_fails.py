# Runs the program with the calloc in bla failing: gdb makes it return a
# null pointer at once, as calloc does when no block is to be had, and lets
# the program go on from there.  Reports how it ends, where a signal
# stopped it in the program's own code, and which of the blocks it asked
# for, from main on, it still held at its end.  The report goes to
# standard error, apart from gdb's own messages.
import importlib.util
import os
import sys
import signal

import gdb

# gdb runs a script with no folder of its own on the path: its helper
# beside it is loaded by name, and nothing is written beside it.
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location(
    "gdb_program", os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_program.py"))
gdb_program = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gdb_program)

gdb.execute("set confirm off")
gdb_program.run_to_calloc_in_bla(otherwise="bla calls no calloc")
gdb.execute("return (void *) 0", to_string=True)
gdb_program.report("calloc returns a null pointer to bla")
gdb.execute("continue", to_string=True)
if gdb.selected_inferior().pid:
    stopped_by = int(gdb.parse_and_eval("$_siginfo.si_signo"))
    frame = gdb.newest_frame()
    while frame is not None and not (frame.find_sal().symtab and frame.find_sal().symtab
                                     .filename.endswith("heapdemo.cpp")):
        frame = frame.older()
    where = (f" in {frame.name()} (heapdemo.cpp:{frame.find_sal().line})"
             if frame is not None else "")
    gdb_program.report(f"stopped by {signal.Signals(stopped_by).name}{where}")
gdb_program.report_end()
held = [gdb_program.obtained(block) for block in gdb_program.blocks
        if gdb_program.own(block) and not block["released"]]
gdb_program.report(f"held at exit: {'; '.join(held) or 'nothing'}")
