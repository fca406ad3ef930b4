"""Checks one view on this machine: runs its command, compares what it
showed with its transcript, and says in one line whether it works, and
if not, why."""

import os
import shutil
import subprocess
import tempfile

from heapdemo_lab.compare import compare
from heapdemo_lab.doctor.diagnosis import diagnose
from heapdemo_lab.doctor.views import TOOLS
from heapdemo_lab.machine import architecture
from heapdemo_lab.run import run
from heapdemo_lab.terminal import TIMEOUT
from heapdemo_lab.transcript import tool_of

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
        except subprocess.TimeoutExpired:
            # Out of time, whatever it printed: no cause is read from it.
            return f"ran out of time: {name}: it did not end within {TIMEOUT} s", True
        except Exception as error:  # a view that cannot start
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
