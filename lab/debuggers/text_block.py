# Watches the text block that bla builds: as calloc hands it over, and as
# bla returns it.  Right after the allocation a marker is written over
# bytes 28 to 99, so the bytes the copy writes show apart from those it
# leaves alone.  The report goes to standard error, apart from gdb's own
# messages.
import importlib.util
import os

import gdb

# gdb runs a script with no folder of its own on the path: its helper
# beside it is loaded by name.
_spec = importlib.util.spec_from_file_location(
    "gdb_program", os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_program.py"))
gdb_program = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gdb_program)

SIZE = 100
MARKER = 0xAA
TEXT = 28


def is_text(byte):
    return 0x20 <= byte < 0x7F or byte == 0x0A


def describe(block):
    """The block as runs: printable text, or a repeated byte."""
    runs, i = [], 0
    while i < len(block):
        j = i + 1
        if is_text(block[i]):
            while j < len(block) and is_text(block[j]):
                j += 1
            shown = '"' + block[i:j].decode().replace("\n", "\\n") + '"'
        else:
            while j < len(block) and block[j] == block[i]:
                j += 1
            shown = f"0x{block[i]:02x} x {j - i}"
        runs.append(f"    bytes {i}-{j - 1}: {shown}")
        i = j
    return "\n".join(runs)


# Into calloc; then back out, and on past the line, which keeps the block
# calloc hands over.  (A calloc without debugging information, a
# sanitizer's, says nothing of what it returns.)
gdb_program.run_to_calloc_in_bla(otherwise="bla obtains no block from calloc")
gdb.execute("finish", to_string=True)
gdb.execute("next", to_string=True)
address = int(gdb.selected_frame().read_var("buffer2"))
inferior = gdb.selected_inferior()
gdb_program.report("after calloc:")
gdb_program.report(describe(bytes(inferior.read_memory(address, SIZE))))

inferior.write_memory(address + TEXT, bytes([MARKER]) * (SIZE - TEXT))
gdb_program.report(f"marker 0x{MARKER:02x} written over bytes {TEXT}-{SIZE - 1}")

gdb.execute("finish", to_string=True)
returned = int(gdb.history(0))
gdb_program.report("bla returns that block: " + ("yes" if returned == address else f"no, {returned:#x}"))
gdb_program.report("after bla returns:")
gdb_program.report(describe(bytes(inferior.read_memory(address, SIZE))))
gdb.execute("kill", to_string=True)
