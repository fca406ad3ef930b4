# Watches the text block that bla builds: as calloc hands it over, and as
# bla returns it.  Right after the allocation a marker is written over
# bytes 28 to 99, so the bytes the copy writes show apart from those it
# leaves alone.  Then the program runs on, and each block is read back
# as it is freed, or at the end if it never is: the text block as bla
# returned it, and main's 400-byte block with the marker that gdb wrote
# over it as malloc handed it over, which nothing is to write.  The report
# goes to standard error, apart from gdb's own messages.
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

SIZE = 100
MARKER = 0xAA
TEXT = 28
MAIN_SIZE = 400
MAIN_MARKER = 0x55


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


def changed(before, after):
    """The bytes that differ, as runs."""
    runs, i = [], 0
    while i < len(before):
        if before[i] == after[i]:
            i += 1
            continue
        j = i + 1
        while j < len(before) and before[j] != after[j]:
            j += 1
        runs.append(f"{i}-{j - 1}")
        i = j
    return f"bytes {', '.join(runs)} changed"


TEXT_BLOCK, MAIN_BLOCK = "the text block", "the 400-byte block"
# Each block to read back, by its name in the report: the block, and its
# bytes as they are to stay.
kept = {}
# Each one's bytes as read back.
read_back = {}
told = False  # the marker over the 400-byte block


def mark(block):
    """The marker over main's 400-byte block, as malloc hands it over."""
    if (block["function"] == "main" and block["size"] == MAIN_SIZE
            and gdb_program.own(block) and MAIN_BLOCK not in kept):
        marker = bytes([MAIN_MARKER]) * MAIN_SIZE
        gdb.selected_inferior().write_memory(block["address"], marker)
        kept[MAIN_BLOCK] = block, marker


def tell_marker():
    # Told here, not as it is written: gdb keeps what a command's run
    # prints from the report.
    global told
    if MAIN_BLOCK in kept and not told:
        told = True
        gdb_program.report(f"marker 0x{MAIN_MARKER:02x} written over {MAIN_BLOCK} "
                           f"as malloc hands it to main")


def read(block):
    return bytes(gdb.selected_inferior().read_memory(block["address"], block["size"]))


def freed(block):
    for name, (watched, _) in kept.items():
        if block is watched and name not in read_back:
            read_back[name] = read(block)


gdb_program.when_obtained.append(mark)
gdb_program.when_released.append(freed)

# Into calloc; then back out, and on past the line, which keeps the block
# calloc hands over.  (A calloc without debugging information, a
# sanitizer's, says nothing of what it returns.)
gdb_program.run_to_calloc_in_bla(otherwise="bla obtains no block from calloc")
tell_marker()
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
after = bytes(inferior.read_memory(address, SIZE))
gdb_program.report(describe(after))
text = gdb_program.block_of(address)
if text is not None:
    kept[TEXT_BLOCK] = gdb_program.blocks[text], after

# On to the end, where the process is still there to read.
gdb.Breakpoint("_exit", internal=True)
gdb.execute("continue", to_string=True)
tell_marker()
gdb_program.report("as each is freed, or at the end:")
for name, kept_as in ((TEXT_BLOCK, "as bla returned it"), (MAIN_BLOCK, "untouched")):
    if name not in kept:
        gdb_program.report(f"    {name}: never obtained")
        continue
    block, before = kept[name]
    if name not in read_back:
        if not inferior.pid:
            gdb_program.report(f"    {name}: the process ended before it was read")
            continue
        read_back[name] = read(block)
    now = read_back[name]
    gdb_program.report(f"    {name}: {kept_as if now == before else changed(before, now)}")
if inferior.pid:
    gdb.execute("kill", to_string=True)
