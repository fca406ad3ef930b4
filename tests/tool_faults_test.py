#!/usr/bin/env python3
"""A tool's known fault is taken for what it is only where it applies: the
C library's BTI marking read from its GNU property note, in small ELF files
made here, and a run judged without the fault's line only when it ends
with exactly that line and status; lldb's race in the loader told from a
stop in the program, and a view that meets it run once more, only once.

    tool_faults_test.py
"""

import os
import shutil
import struct
import tempfile
import unittest

from ctest_unittest import main
from heapdemo_lab import tool_faults
from heapdemo_lab.run import run

PT_NOTE, PT_GNU_PROPERTY = 4, 0x6474E553
BUILD_ID = (3, b"GNU\0", bytes(range(20)))


def aarch64_features(bits):
    return struct.pack("<III", 0xC0000000, 4, bits) + bytes(4)


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tool-faults-test.")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)


class BtiMarking(Work):
    def elf(self, name, segment_type, align, notes):
        """An ELF64 file with one note segment holding these (type, name,
        description) notes, each part aligned as the segment says."""
        body = b""
        for note, owner, desc in notes:
            body += struct.pack("<III", len(owner), len(desc), note) + owner
            body += bytes(-len(body) % align) + desc
            body += bytes(-len(body) % align)
        header = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack(
            "<HHIQQQIHHHHHH", 3, 183, 1, 0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
        phdr = struct.pack("<IIQQQQQQ", segment_type, 4, 120, 120, 120, len(body), len(body),
                           align)
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(header + phdr + body)
        return path

    def test_built_for_bti(self):
        for name, segment, align, notes, wanted in [
                ("BTI and PAC", PT_GNU_PROPERTY, 8, [(5, b"GNU\0", aarch64_features(3))], True),
                ("BTI, after a build id", PT_NOTE, 8,
                 [BUILD_ID, (5, b"GNU\0", aarch64_features(1))], True),
                ("PAC only", PT_GNU_PROPERTY, 8, [(5, b"GNU\0", aarch64_features(2))], False),
                ("a build id only", PT_NOTE, 4, [BUILD_ID], False),
                # x86-64's feature word (IBT, SHSTK) is no arm64 marking.
                ("x86-64's IBT and SHSTK", PT_GNU_PROPERTY, 8,
                 [(5, b"GNU\0", struct.pack("<III", 0xC0000002, 4, 3) + bytes(4))], False)]:
            with self.subTest(name):
                self.assertIs(tool_faults.built_for_bti(self.elf(name, segment, align, notes)),
                              wanted)

    def test_the_build_id_read_back(self):
        notes = tool_faults.elf_notes(self.elf("id", PT_NOTE, 4, [BUILD_ID]))
        self.assertEqual([desc for note, _, desc in notes if note == 3], [BUILD_ID[2]])


class UftraceUnderBti(unittest.TestCase):
    """uftrace's fault under BTI: after the whole tree it prints this line
    and exits 2."""

    LINE = "WARN: child terminated by signal: 4: Illegal instruction"
    TREE = "asdf\nmain() {\n} = 0; /* main */\n"
    WITH_FAULT = "asdf\n" + LINE + "\nmain() {\n} = 0; /* main */\n"

    def setUp(self):
        (self.fault,) = [f for f in tool_faults.TOOL_FAULTS if f.tool == "uftrace"]
        where = self.fault.happens_here
        self.addCleanup(setattr, self.fault, "happens_here", where)
        self.fault.happens_here = lambda: True

    def test_the_fault_where_it_happens(self):
        status, output, fault = tool_faults.without_tool_fault("uftrace", 2, self.WITH_FAULT)
        self.assertEqual((status, output), (0, self.TREE))
        self.assertIs(fault, self.fault)
        self.assertEqual(fault.line, self.LINE)

    def test_not_the_fault(self):
        for what, tool, status, output in [
                ("another status", "uftrace", 1, self.WITH_FAULT),
                ("the line twice", "uftrace", 2, self.WITH_FAULT + self.LINE + "\n"),
                ("no line", "uftrace", 2, self.TREE),
                ("another tool's run", "ltrace", 2, self.WITH_FAULT)]:
            with self.subTest(what):
                self.assertEqual(tool_faults.without_tool_fault(tool, status, output),
                                 (status, output, None))

    def test_not_where_it_does_not_happen(self):
        self.fault.happens_here = lambda: False
        self.assertEqual(tool_faults.without_tool_fault("uftrace", 2, self.WITH_FAULT),
                         (2, self.WITH_FAULT, None))


# lldb's first stop reported in the loader, and a stop in the program.
IN_LOADER = ("* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1\r\n"
             "    frame #0: 0x00007ffff7fe3d21 ld-linux-x86-64.so.2`_dl_debug_state\n")
IN_BLA = ("* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1\n"
          "    frame #0: 0x00005555555551a1 heapdemo`bla() at heapdemo.cpp:13:52\n")


class LldbRace(Work):
    def test_told_from_a_stop_in_the_program(self):
        for what, tool, output, wanted in [
                ("lldb's stop in the loader", "lldb", IN_LOADER, True),
                ("lldb's stop in the loader, on arm64", "lldb",
                 IN_LOADER.replace("x86-64.so.2", "aarch64.so.1"), True),
                ("lldb's stop in bla", "lldb", IN_BLA, False),
                ("a step in the loader", "lldb",
                 IN_LOADER.replace("breakpoint 1.1", "step over"), False),
                ("another tool's run", "gdb", IN_LOADER, False)]:
            with self.subTest(what):
                self.assertIs(tool_faults.lldb_stopped_in_loader(tool, output), wanted)

    def test_a_view_that_meets_it_runs_once_more_only(self):
        """A stand-in lldb that shows the stop in the loader on its first
        runs: (races, what is shown, how many runs)."""
        stand_in = os.path.join(self.work, "bin")
        os.mkdir(stand_in)
        with open(os.path.join(stand_in, "lldb"), "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nn=$(cat "$0.runs" 2>/dev/null || echo 0); '
                    'echo $((n + 1)) >"$0.runs"\n'
                    'if [ "$n" -lt "$RACES" ]; then printf "%s" "$IN_LOADER"; '
                    'else printf "%s" "$IN_BLA"; fi\n')
        os.chmod(os.path.join(stand_in, "lldb"), 0o755)
        runs_file = os.path.join(stand_in, "lldb.runs")
        for races, shown, runs in [(0, IN_BLA, 1), (1, IN_BLA, 2), (2, IN_LOADER, 2)]:
            with self.subTest(races=races):
                if os.path.exists(runs_file):
                    os.remove(runs_file)
                env = {"PATH": stand_in + os.pathsep + os.environ["PATH"], "RACES": str(races),
                       "IN_LOADER": IN_LOADER, "IN_BLA": IN_BLA}
                _, output = run("lldb -b", "heapdemo", self.work, self.work, terminal=False,
                                env=env)
                with open(runs_file, encoding="utf-8") as f:
                    count = int(f.read())
                self.assertEqual((count, output.replace("\r", "")),
                                 (runs, shown.replace("\r", "")))


if __name__ == "__main__":
    main()
