# Steps through main with "next" and reports each line it stops on, and the
# value of buffer1 or buffer2 wherever it has changed since the last stop.
# A line stopped on again, or a variable that cannot be read, is reported.
# The report goes to standard error, apart from gdb's own messages.
import importlib.util
import os
import sys

import gdb

# gdb runs a script with no folder of its own on the path: its helper
# beside it is loaded by name, and nothing is written beside it.
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location(
    "gdb_program", os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_program.py"))
gdb_program = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gdb_program)

gdb.execute("set pagination off")
# gdb would print each stop's line too, on standard output, where the
# program's own output goes: only the report tells of the stops.
gdb.execute("set suppress-cli-notifications on")
gdb.execute("break main", to_string=True)
gdb.execute("run", to_string=True)

names = ("buffer1", "buffer2")
last = {}
visited = set()
while True:
    try:
        frame = gdb.selected_frame()
    except gdb.error:
        break  # the program has ended
    if frame.name() != "main":
        break
    sal = frame.find_sal()
    text = gdb.execute(f"list {sal.line},{sal.line}", to_string=True).split("\t", 1)[1].strip()
    gdb_program.report(text if sal.line not in visited else f"{text}    <- line {sal.line} again")
    visited.add(sal.line)
    for name in names:
        try:
            value = frame.read_var(name)
            pointer, shown = int(value), str(value)
        except (gdb.error, ValueError) as e:
            pointer = shown = f"<cannot be read: {e}>"
        if name in last and last[name] != pointer:
            gdb_program.report(f"    {name} = {shown}")
        last[name] = pointer
    gdb.execute("next", to_string=True)

gdb_program.report_end()
