# Runs the program with the calloc in bla failing: gdb makes it return a
# null pointer at once, as calloc does when no block is to be had, and lets
# the program go on from there.  Reports how it ends, and where a signal
# stopped it in the program's own code.  The report goes to standard
# error, apart from gdb's own messages.
import signal
import sys

import gdb


def report(text):
    print(text, file=sys.stderr)


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("break bla", to_string=True)
gdb.execute("run", to_string=True)
gdb.execute("advance calloc", to_string=True)
if "calloc" not in (gdb.selected_frame().name() or ""):
    report("bla calls no calloc")
    gdb.execute("kill", to_string=True)
    raise SystemExit
gdb.execute("return (void *) 0", to_string=True)
report("calloc returns a null pointer to bla")
gdb.execute("continue", to_string=True)
if gdb.selected_inferior().pid:
    stopped_by = int(gdb.parse_and_eval("$_siginfo.si_signo"))
    frame = gdb.newest_frame()
    while frame is not None and not (frame.find_sal().symtab and frame.find_sal().symtab
                                     .filename.endswith("heapdemo.cpp")):
        frame = frame.older()
    where = (f" in {frame.name()} (heapdemo.cpp:{frame.find_sal().line})"
             if frame is not None else "")
    report(f"stopped by {signal.Signals(stopped_by).name}{where}")
    gdb.execute("continue", to_string=True)
killed_by = gdb.convenience_variable("_exitsignal")
if killed_by is not None:
    report(f"killed by {signal.Signals(int(killed_by)).name}")
else:
    report(f"exit code {gdb.convenience_variable('_exitcode')}")
