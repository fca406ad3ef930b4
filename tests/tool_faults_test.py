#!/usr/bin/env python3
"""A tool's known fault is taken for what it is only where it applies: the
C library's BTI marking read from its GNU property note, in small ELF files
made here, and a run judged without the fault's line only when it ends
with exactly that line and status.

    tool_faults_test.py LAB_DIR
"""

import atexit
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True
import tool_faults  # noqa: E402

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

sys.exit(1 if failures else 0)
