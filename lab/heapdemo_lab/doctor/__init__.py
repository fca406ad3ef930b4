"""Run every view of heapdemo's lab on this machine, and say of each
whether it shows what the guide shows, and if not, why.

The lines it prints, the causes it tells apart and its exit status are
given in heapdemo-doctor(1).
"""

import argparse
import concurrent.futures
import errno
import os
import re
import shutil
import sys
import tempfile

from heapdemo_lab import settings
from heapdemo_lab.compare import compare
from heapdemo_lab.doctor.probes import (container, probe_machine, read, status_field,
                                        virtual_machine)
from heapdemo_lab.doctor.views import DEBUGGERS, TOOLS, TRACERS, views
from heapdemo_lab.machine import architecture
from heapdemo_lab.run import run
from heapdemo_lab.transcript import tool_of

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


# gdb's one word where it cannot turn randomisation off: it then runs the
# program all the same, at random addresses.
GDB_RANDOM = "warning: Error disabling address space randomization: Operation not permitted"


def without_random_warning(tool, output, probes):
    """gdb's output without its warning that addresses stay random, where
    randomisation cannot be turned off here; None where it did not say so."""
    if tool != "gdb" or probes["randomisation"]:
        return None
    lines = output.splitlines(keepends=True)
    kept = [line for line in lines if line.rstrip("\n") != GDB_RANDOM]
    return "".join(kept) if len(kept) < len(lines) else None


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


def check(view, probes, program, data_dir):
    """One line on the view, and a diff when it differs; whether it fails."""
    tool = tool_of(view.command)
    name = f"{view.title[:1].lower()}{view.title[1:]} ({tool})"
    if shutil.which(tool) is None:
        package = TOOLS[tool].package if tool in TOOLS else tool
        if tool in TOOLS and TOOLS[tool].optional:
            return f"optional: {name}: {tool} is not installed; apt install {package} adds it", False
        return f"cannot run here: {name}: {tool} is not installed: apt install {package}", True
    arch = architecture()
    if arch in view.not_on:
        return f"cannot hold on {arch}: {name}: {view.not_on[arch]}", False
    with tempfile.TemporaryDirectory(prefix="heapdemo-doctor.") as cwd:
        try:
            status, output = run(view.command, program, data_dir, cwd)
        except Exception as error:  # a view that hangs, or cannot start
            status, output = None, f"{error}\n"
        left = sorted(os.listdir(cwd))
    kept = without_random_warning(tool, output, probes)
    random = kept is not None
    if random:
        output = kept
    outcome = compare(view, status, output, program, data_dir)
    if outcome.holds and not left:
        fault = outcome.fault
        if fault:
            return (f"works, then {tool} fails: {name}: {fault.reason}: it says "
                    f"\"{fault.line}\" and exits {fault.status}"), False
        if random:
            return f"works, with random addresses: {name}", False
        return f"works: {name}", False
    cause = diagnose(view, tool, output, probes)
    if cause:
        return f"cannot run here: {name}: {cause}", True
    words = outcome.why("the guide", "this machine")
    if random:
        words = words.replace("\n", "; gdb's warning that addresses stay random is left out\n", 1)
    if left:
        words = words.replace("\n", f"; it left {', '.join(left)} in the working directory\n", 1)
    return f"differs: {name}: {words}".rstrip("\n"), True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tools", nargs="*", metavar="TOOL",
                        help="only the views that run these tools (gdb, valgrind, ...)")
    args = parser.parse_args()
    found = settings.load()
    # The views name the program as the guide does: on PATH.
    os.environ["PATH"] = os.path.dirname(found.program) + os.pathsep + os.environ.get("PATH", "")
    probes = probe_machine()
    every = views(found.guide)
    if args.tools:
        unknown = set(args.tools) - {tool_of(view.command) for view in every}
        if unknown:
            parser.error(f"no view runs {', '.join(sorted(unknown))}")
        every = [view for view in every if tool_of(view.command) in args.tools]
    failed = left_out = faulty = random = 0
    # The debuggers' views one at a time, beside the others: on an emulated
    # CPU, a debugger that shares it with more of them stalls, and misses
    # the hits of its watchpoints.
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool, \
            concurrent.futures.ThreadPoolExecutor(1) as one_at_a_time:
        results = [(one_at_a_time if tool_of(view.command) in DEBUGGERS else pool)
                   .submit(check, view, probes, found.program, found.data_dir) for view in every]
        for result in results:
            line, fails = result.result()
            print(line, flush=True)
            failed += fails
            left_out += line.startswith(("optional:", "cannot hold on "))
            faulty += line.startswith("works, then ")
            random += line.startswith("works, with random addresses:")
    if failed:
        print(f"heapdemo-doctor: {failed} of {len(every)} views do not work on this machine")
    elif left_out or faulty or random:
        notes = [f"{left_out} left out"] * bool(left_out) + \
            [f"{faulty} with the tool's own fault"] * bool(faulty) + \
            [f"{random} with random addresses"] * bool(random)
        print(f"heapdemo-doctor: every view works on this machine ({len(every) - left_out} views;"
              f" {', '.join(notes)}, as said above)")
    else:
        print(f"heapdemo-doctor: every view works on this machine ({len(every)} views)")
    try:
        sys.stdout.flush()
    except OSError:
        return 2
    return 1 if failed else 0

