"""Why a view fails on this machine: the cause that the probes or the
tool's own words show, in one sentence with its fix."""

import errno
import os
import re

from heapdemo_lab.doctor.probes import container, read, status_field, virtual_machine
from heapdemo_lab.doctor.views import DEBUGGERS, TRACERS
from heapdemo_lab.machine import architecture

CAP_SYS_PTRACE = 19


def why_no_ptrace():
    where = container()
    flags = (f"start the {where} container with --cap-add=SYS_PTRACE "
             f"--security-opt seccomp=unconfined" if where else None)
    scope = read("/proc/sys/kernel/yama/ptrace_scope").strip()
    if scope == "3":
        return ("ptrace is refused by Yama's ptrace_scope 3 (no tracing until the "
                "next boot): set kernel.yama.ptrace_scope=1 in /etc/sysctl.d and reboot")
    if scope == "2" and os.geteuid() != 0:
        return ("ptrace is refused by Yama's ptrace_scope 2 (only root may trace): "
                "as root, run sysctl kernel.yama.ptrace_scope=1")
    if status_field("Seccomp") not in ("", "0"):
        return ("ptrace is refused by a seccomp filter on this process: "
                + (flags or "run the tools outside the sandbox that installs it"))
    capabilities = int(status_field("CapBnd") or "0", 16)
    if where and not capabilities & (1 << CAP_SYS_PTRACE):
        return f"ptrace is refused in a container without CAP_SYS_PTRACE: {flags}"
    return "ptrace is refused here, for no reason this machine shows"


def why_randomisation_stays(tool):
    where = container()
    fix = (f"start the {where} container with --security-opt seccomp=unconfined"
           if where else "run the tools outside the sandbox that refuses personality()")
    if tool == "lldb":
        return (f"address-space randomisation cannot be turned off here (personality() is "
                f"refused), and lldb's run then does not start the program: {fix}, or put "
                f"\"settings set target.disable-aslr false\" in ~/.lldbinit")
    return (f"address-space randomisation cannot be turned off here "
            f"(personality() is refused): {fix}")


def why_no_shm(refusal):
    """Why uftrace cannot make its trace buffers in /dev/shm, given the
    error that a new file there meets."""
    where = container()
    remade = (f"start the {where} container with a writable /dev/shm" if where else None)
    state, fix = {
        errno.EROFS: ("is read-only", remade or "as root, run mount -o remount,rw /dev/shm"),
        errno.EACCES: ("is closed to this user", "as root, run chmod 1777 /dev/shm"),
        errno.ENOENT: ("does not exist", remade or "as root, run mkdir /dev/shm and "
                       "mount -t tmpfs -o mode=1777 tmpfs /dev/shm"),
    }.get(refusal, (f"refuses a new file ({os.strerror(refusal)})",
                    "make it a tmpfs that everyone may write (mode 1777)"))
    return f"/dev/shm {state} here, and uftrace keeps its trace buffers there: {fix}"


def why_no_watch():
    vm = virtual_machine()
    where = f"this {vm} machine" if vm else "this machine"
    return (f"hardware watchpoints never fire on {where}: run the watch views on "
            f"real hardware, or a virtual machine that passes the debug registers through")


# valgrind's words when it meets code or a CPU it cannot run.
EMULATION_SIGNS = ("unhandled instruction", "Unrecognised instruction",
                   "failed to start tool", "valgrind: fatal error")
# valgrind's words when a tool cannot start without the loader's symbols.
NO_REDIRECTION = "Fatal error at startup: a function redirection"
# How lldb, gdb and valgrind name a frame whose function has no symbol.
UNNAMED_FRAME_SIGNS = ("___lldb_unnamed_symbol", " in ?? ()", ": ??? ")


def valgrind_tool(command):
    match = re.search(r"--tool=(\w+)", command)
    return match.group(1) if match else "memcheck"


def diagnose(view, tool, output, probes):
    """Why a view that differs cannot run here, in one sentence, or None
    when nothing on this machine explains it."""
    if tool in TRACERS and not probes["ptrace"]:
        return why_no_ptrace()
    # gdb runs the program at random addresses all the same; lldb's run
    # does not start it.
    if tool in DEBUGGERS and ("address space randomization" in output
                              or tool == "lldb" and not probes["randomisation"]):
        return why_randomisation_stays(tool)
    if tool == "uftrace" and probes["shm refusal"] is not None:
        return why_no_shm(probes["shm refusal"])
    if probes["libc symbols missing"]:
        if tool == "valgrind" and NO_REDIRECTION in output:
            return (f"the C library's debugging symbols are missing, and "
                    f"{valgrind_tool(view.command)} refuses to start without them: "
                    f"install them with apt install libc6-dbg")
        if any(sign in output for sign in UNNAMED_FRAME_SIGNS):
            return ("the C library's debugging symbols are missing, so its frames are "
                    "unnamed: install them with apt install libc6-dbg")
    stops = ("stop reason = watchpoint", "Old value", "first written")
    if tool in DEBUGGERS and any(stop in view.expected for stop in stops) \
            and not any(stop in output for stop in stops):
        return why_no_watch()
    if tool == "valgrind" and any(sign in output for sign in EMULATION_SIGNS):
        vm = virtual_machine()
        cpu = f"the CPU is emulated ({vm})" if vm else "the CPU is emulated or unsupported"
        return (f"valgrind cannot run this machine's code, {cpu}: run the heap views on "
                f"{architecture()} hardware, or under KVM")
    return None
