"""The doctor's probes of this machine: whether ptrace and personality()
are allowed here, whether /dev/shm takes a new file, whether the C
library's debugging symbols are installed, and what container or virtual
machine this is, where it says so."""

import ctypes
import os
import sys
import tempfile
import traceback

from heapdemo_lab import tool_faults

PTRACE_TRACEME = 0
ADDR_NO_RANDOMIZE = 0x0040000


def in_child(probe):
    """Run probe() in a child process: whether it returned true there.  A
    probe that fails is the doctor's own error, not an answer."""
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        try:
            os._exit(0 if probe() else 1)
        except BaseException:
            traceback.print_exc()
            sys.stderr.flush()
            os._exit(2)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if status not in (0, 1):
        raise SystemExit(f"heapdemo-doctor: its probe of this machine failed (status {status})")
    return status == 0


libc = ctypes.CDLL(None, use_errno=True)


def ptrace_allowed():
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    return in_child(lambda: libc.ptrace(PTRACE_TRACEME, 0, None, None) == 0)


def randomisation_can_be_turned_off():
    libc.personality.argtypes = [ctypes.c_ulong]

    def probe():
        persona = libc.personality(0xFFFFFFFF)
        return (libc.personality(persona | ADDR_NO_RANDOMIZE) != -1
                and libc.personality(0xFFFFFFFF) & ADDR_NO_RANDOMIZE)
    return in_child(probe)


def shm_refusal():
    """The error that a new file in /dev/shm meets here, or None when
    one can be made there."""
    try:
        fd, path = tempfile.mkstemp(prefix="heapdemo-doctor.", dir="/dev/shm")
    except OSError as error:
        return error.errno
    os.close(fd)
    os.unlink(path)
    return None


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def status_field(name):
    for line in read("/proc/self/status").splitlines():
        if line.startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return ""


def container():
    """The kind of container this runs in, or None."""
    if os.path.exists("/.dockerenv"):
        return "docker"
    if os.path.exists("/run/.containerenv"):
        return "podman"
    for variable in read("/proc/1/environ").split("\0"):
        if variable.startswith("container="):
            return variable.partition("=")[2]
    return None


def virtual_machine():
    """What kind of virtual machine this is, when it says so, or None."""
    if "microsoft" in read("/proc/sys/kernel/osrelease").lower():
        return "WSL"
    if read("/sys/class/dmi/id/sys_vendor").strip() == "QEMU" or \
            "linux,dummy-virt" in read("/sys/firmware/devicetree/base/compatible"):
        return "QEMU"
    return None


def build_id(path):
    """The GNU build id of an ELF file, in hex, or None."""
    for note, name, desc in tool_faults.elf_notes(path):
        if note == 3 and name == b"GNU\0":  # NT_GNU_BUILD_ID
            return desc.hex()
    return None


def libc_symbols_missing():
    """Whether the C library this process runs has no debugging symbols
    installed where gdb and valgrind look for them."""
    path = tool_faults.c_library()
    ident = build_id(path) if path else None
    if ident is None:
        return False
    return not os.path.exists(f"/usr/lib/debug/.build-id/{ident[:2]}/{ident[2:]}.debug")


def probe_machine():
    """What the diagnosis needs to know of this machine, each probed once."""
    return {
        "ptrace": ptrace_allowed(),
        "randomisation": randomisation_can_be_turned_off(),
        "libc symbols missing": libc_symbols_missing(),
        "shm refusal": shm_refusal(),
    }
