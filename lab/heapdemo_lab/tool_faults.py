"""The tools' own faults that some machines make happen, each with the line
and status a view of that tool then ends with, and the probes that tell
whether this machine makes it happen."""

import ctypes
import os
import re
import struct

from heapdemo_lab.machine import architecture


def elf_notes(path):
    """Yield (type, name, description) for each note of an ELF file's
    note segments."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, size, _, align = struct.unpack_from(
            order + "IIQQQQQQ", data, phoff + i * phentsize)
        if kind not in (4, 0x6474E553):  # PT_NOTE, PT_GNU_PROPERTY
            continue
        pad = max(align, 4)

        def aligned(at):
            return offset + -(-(at - offset) // pad) * pad
        at = offset
        while at + 12 <= offset + size:
            namesz, descsz, note = struct.unpack_from(order + "III", data, at)
            name_at = at + 12
            desc_at = aligned(name_at + namesz)
            yield note, data[name_at:name_at + namesz], data[desc_at:desc_at + descsz]
            at = aligned(desc_at + descsz)


def c_library():
    """The path of the C library this process runs."""
    with open("/proc/self/maps", encoding="utf-8") as f:
        for line in f:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libc.so"):
                return path
    return None


AT_HWCAP2 = 26
HWCAP2_BTI = 1 << 17
NT_GNU_PROPERTY_TYPE_0 = 5
GNU_PROPERTY_AARCH64_FEATURE_1_AND = 0xC0000000
GNU_PROPERTY_AARCH64_FEATURE_1_BTI = 1


def bti_guards_the_c_library():
    """Whether the processor has branch target identification and the C
    library is built for it: then its code may be entered by an indirect
    branch only at a landing pad."""
    if architecture() != "arm64":
        return False
    getauxval = ctypes.CDLL(None).getauxval
    getauxval.argtypes, getauxval.restype = [ctypes.c_ulong], ctypes.c_ulong
    path = c_library()
    return bool(getauxval(AT_HWCAP2) & HWCAP2_BTI) and path is not None and built_for_bti(path)


def built_for_bti(path):
    """Whether an arm64 ELF file says that its code has BTI's landing pads,
    in its GNU property note."""
    for note, name, desc in elf_notes(path):
        if note != NT_GNU_PROPERTY_TYPE_0 or name != b"GNU\0":
            continue
        at = 0
        while at + 8 <= len(desc):
            kind, size = struct.unpack_from("<II", desc, at)
            if kind == GNU_PROPERTY_AARCH64_FEATURE_1_AND and size >= 4:
                return bool(struct.unpack_from("<I", desc, at + 8)[0]
                            & GNU_PROPERTY_AARCH64_FEATURE_1_BTI)
            at += 8 + -(-size // 8) * 8
    return False


class ToolFault:
    """A fault of a tool's own that some machines make happen: the view
    still shows all it shows elsewhere, and the tool then prints its line
    and ends with its status."""

    def __init__(self, tool, line, status, happens_here, reason):
        self.tool, self.line, self.status = tool, line, status
        self.happens_here, self.reason = happens_here, reason


TOOL_FAULTS = [
    # uftrace hands each traced function's return to the caller with an
    # indirect branch (br x16).  main's caller is the C library, after the
    # call, where no landing pad is: with BTI, the process dies there.
    ToolFault("uftrace", "WARN: child terminated by signal: 4: Illegal instruction", 2,
              bti_guards_the_c_library,
              "this processor's BTI guards the C library, and uftrace returns from main "
              "into it by a branch that BTI forbids, which kills the program after the "
              "whole tree; a fault of uftrace's, not of the program"),
]


def without_tool_fault(tool, status, output):
    """The run of TOOL as it would be without a known fault of the tool's
    that this machine makes happen, and that fault; or the run as it is,
    and None."""
    for fault in TOOL_FAULTS:
        if fault.tool != tool or status != fault.status:
            continue
        lines = output.splitlines(keepends=True)
        kept = [line for line in lines if line.rstrip("\n") != fault.line]
        if len(kept) == len(lines) - 1 and fault.happens_here():
            return 0, "".join(kept), fault
    return status, output, None


# lldb now and then reports the first stop at a breakpoint with the thread
# still in the dynamic loader, and then steps on from there: a race of its
# own as the program's libraries load, which the same run does not show
# again.  A view that meets it is run once more.
LLDB_STOP_IN_LOADER = re.compile(
    r"stop reason = breakpoint [\d.]+\r?\n\s*frame #0: \S+ ld-linux[\w.-]*`")


def lldb_stopped_in_loader(tool, output):
    """Whether a run of TOOL shows lldb's breakpoint stop in the loader."""
    return tool == "lldb" and LLDB_STOP_IN_LOADER.search(output) is not None


# uftrace cannot start a program whose path holds a space: the program
# dies at once, and uftrace says only that it has no data.  Such a view
# runs a copy of the program at a path without one.
def needs_path_without_space(tool, program):
    return tool == "uftrace" and any(char.isspace() for char in program)
