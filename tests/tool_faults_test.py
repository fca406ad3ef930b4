#!/usr/bin/env python3
"""A tool's known fault is taken for what it is only where it applies: the
C library's BTI marking read from its GNU property note, in small ELF files
made here, and a run judged without the fault's line only when it ends
with exactly that line and status; lldb's race in the loader told from a
stop in the program, and a view that meets it run once more, only once.

    tool_faults_test.py
"""

import atexit
import os
import shutil
import struct
import sys
import tempfile

from heapdemo_lab import tool_faults
from heapdemo_lab.run import run

work = tempfile.mkdtemp(prefix="tool-faults-test.")
atexit.register(shutil.rmtree, work, ignore_errors=True)
failures = []


def check(what, got, wanted):
    if got == wanted:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAILED: {what}: {got!r}, not {wanted!r}")


def elf(name, segment_type, align, notes):
    """An ELF64 file with one note segment holding these (type, name,
    description) notes, each part aligned as the segment says."""
    body = b""
    for note, owner, desc in notes:
        body += struct.pack("<III", len(owner), len(desc), note) + owner
        body += bytes(-len(body) % align) + desc
        body += bytes(-len(body) % align)
    header = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack(
        "<HHIQQQIHHHHHH", 3, 183, 1, 0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
    phdr = struct.pack("<IIQQQQQQ", segment_type, 4, 120, 120, 120, len(body), len(body), align)
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(header + phdr + body)
    return path


PT_NOTE, PT_GNU_PROPERTY = 4, 0x6474E553


def aarch64_features(bits):
    return struct.pack("<III", 0xC0000000, 4, bits) + bytes(4)


build_id = (3, b"GNU\0", bytes(range(20)))
for name, segment, align, notes, wanted in [
        ("BTI and PAC", PT_GNU_PROPERTY, 8, [(5, b"GNU\0", aarch64_features(3))], True),
        ("BTI, after a build id", PT_NOTE, 8, [build_id, (5, b"GNU\0", aarch64_features(1))], True),
        ("PAC only", PT_GNU_PROPERTY, 8, [(5, b"GNU\0", aarch64_features(2))], False),
        ("a build id only", PT_NOTE, 4, [build_id], False),
        # x86-64's feature word (IBT, SHSTK) is no arm64 marking.
        ("x86-64's IBT and SHSTK", PT_GNU_PROPERTY, 8,
         [(5, b"GNU\0", struct.pack("<III", 0xC0000002, 4, 3) + bytes(4))], False)]:
    check(f"built for BTI: {name}", tool_faults.built_for_bti(elf(name, segment, align, notes)), wanted)

check("the build id read back", next(desc for note, _, desc in tool_faults.elf_notes(
    elf("id", PT_NOTE, 4, [build_id])) if note == 3), build_id[2])

(fault,) = [f for f in tool_faults.TOOL_FAULTS if f.tool == "uftrace"]
tree = "asdf\nmain() {\n} = 0; /* main */\n"
with_fault = "asdf\n" + fault.line + "\nmain() {\n} = 0; /* main */\n"
where = fault.happens_here
try:
    fault.happens_here = lambda: True
    check("the fault where it happens", tool_faults.without_tool_fault("uftrace", 2, with_fault),
          (0, tree, fault))
    for what, status, output in [("another status", 1, with_fault),
                                 ("the line twice", 2, with_fault + fault.line + "\n"),
                                 ("no line", 2, tree)]:
        check(f"not the fault: {what}", tool_faults.without_tool_fault("uftrace", status, output),
              (status, output, None))
    check("another tool's run", tool_faults.without_tool_fault("ltrace", 2, with_fault),
          (2, with_fault, None))
    fault.happens_here = lambda: False
    check("not where it does not happen", tool_faults.without_tool_fault("uftrace", 2, with_fault),
          (2, with_fault, None))
finally:
    fault.happens_here = where

# lldb's first stop reported in the loader: told from a stop in the program.
IN_LOADER = ("* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1\r\n"
             "    frame #0: 0x00007ffff7fe3d21 ld-linux-x86-64.so.2`_dl_debug_state\n")
IN_BLA = ("* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1\n"
          "    frame #0: 0x00005555555551a1 heapdemo`bla() at heapdemo.cpp:13:52\n")
for what, tool, output, wanted in [
        ("lldb's stop in the loader", "lldb", IN_LOADER, True),
        ("lldb's stop in the loader, on arm64", "lldb",
         IN_LOADER.replace("x86-64.so.2", "aarch64.so.1"), True),
        ("lldb's stop in bla", "lldb", IN_BLA, False),
        ("a step in the loader", "lldb", IN_LOADER.replace("breakpoint 1.1", "step over"), False),
        ("another tool's run", "gdb", IN_LOADER, False)]:
    check(f"lldb's race: {what}", tool_faults.lldb_stopped_in_loader(tool, output), wanted)

# A view that meets it is run once more, and only once: a stand-in lldb
# that shows the stop in the loader on its first runs.
stand_in = os.path.join(work, "bin")
os.mkdir(stand_in)
with open(os.path.join(stand_in, "lldb"), "w", encoding="utf-8") as f:
    f.write('#!/bin/sh\nn=$(cat "$0.runs" 2>/dev/null || echo 0); echo $((n + 1)) >"$0.runs"\n'
            'if [ "$n" -lt "$RACES" ]; then printf "%s" "$IN_LOADER"; else printf "%s" "$IN_BLA"; fi\n')
os.chmod(os.path.join(stand_in, "lldb"), 0o755)
for races, shown, runs in [(0, IN_BLA, 1), (1, IN_BLA, 2), (2, IN_LOADER, 2)]:
    runs_file = os.path.join(stand_in, "lldb.runs")
    if os.path.exists(runs_file):
        os.remove(runs_file)
    env = {"PATH": stand_in + os.pathsep + os.environ["PATH"], "RACES": str(races),
           "IN_LOADER": IN_LOADER, "IN_BLA": IN_BLA}
    _, output = run("lldb -b", "heapdemo", work, work, terminal=False, env=env)
    with open(runs_file, encoding="utf-8") as f:
        count = int(f.read())
    check(f"lldb's race met {races} times: runs, and what is shown",
          (count, output.replace("\r", "")), (runs, shown.replace("\r", "")))

sys.exit(1 if failures else 0)
