"""Runs the tools whose output the pictures are drawn from, side by
side, and reads what each gave; a tool that gave nothing to draw is told
with its last words."""

import json
import os
import subprocess
import xml.etree.ElementTree as ElementTree

from heapdemo_lab.terminal import TOOL_TIMEOUT
from heapdemo_lab.views import LAB
from heapdemo_lab.readers import dhat, massif, memcheck


class Failed(Exception):
    """A tool that gave nothing to draw: which, how it ended, its last words."""

    def __init__(self, tool, status, words):
        super().__init__(tool)
        self.tool, self.status = tool, status
        self.all_lines = words.strip().splitlines()
        self.lines = self.all_lines[-25:]

    def last_line(self):
        """The tool's own line on why it stopped, or else its last line."""
        name = self.tool.split()[0].split("'")[0]
        own = [line for line in self.all_lines if line.startswith(name + ":")]
        return own[0] if own else (self.lines[-1] if self.lines else "(nothing)")

    def __str__(self):
        return f"{self.tool} ended with status {self.status}: {self.last_line()}"


TOOLS = {
    "valgrind's DHAT": ["valgrind", "-q", "--tool=dhat", "--dhat-out-file=/dev/stderr"],
    "valgrind's massif": ["valgrind", "-q", "--tool=massif", "--time-unit=B",
                          "--detailed-freq=1", "--threshold=0", "--massif-out-file=/dev/stderr"],
    "valgrind's memcheck": ["valgrind", "-q", "--xml=yes", "--xml-file=memcheck.xml"],
    "gdb": ["gdb", "-nx", "-q", "-batch", "-x", os.path.join(LAB, "debuggers", "memory_steps.py")],
}


def run_all(program, cwd):
    """Each tool's exit status and standard error, the tools run side by
    side; standard output is the program's line, which no picture needs."""
    running = {}
    for number, (name, command) in enumerate(TOOLS.items()):
        with open(os.path.join(cwd, f"{number}.err"), "wb") as err:
            running[name] = subprocess.Popen(command + [program], cwd=cwd,
                                             stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=err)
    ran = {}
    for number, (name, process) in enumerate(running.items()):
        try:
            status = process.wait(timeout=TOOL_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            status = f"{process.wait()}, stopped after {TOOL_TIMEOUT} seconds"
        with open(os.path.join(cwd, f"{number}.err"), "rb") as err:
            ran[name] = status, err.read().decode("utf-8", "replace")
    return ran


def views(program, cwd):
    """What each tool showed, as the readers take it, and the tools that
    gave nothing to draw."""
    ran = run_all(program, cwd)
    got, failed = {}, {}

    def read(name, reader):
        status, words = ran[name]
        try:
            got[name] = reader(words)
        except (SystemExit, ValueError, ElementTree.ParseError, KeyError) as error:
            failed[name] = Failed(name, status, words + f"\n{error}" * (not words.strip()))

    read("valgrind's DHAT", lambda words: list(dhat.read(words)))
    read("valgrind's massif", lambda words: list(massif.changes(words)))

    def memcheck_file(_):
        with open(os.path.join(cwd, "memcheck.xml"), encoding="utf-8", errors="replace") as f:
            return memcheck.invalid_accesses(f.read())
    try:
        read("valgrind's memcheck", memcheck_file)
    except OSError as error:
        failed["valgrind's memcheck"] = Failed("valgrind's memcheck", ran["valgrind's memcheck"][0],
                                               ran["valgrind's memcheck"][1] + str(error))

    def steps(words):
        found = [json.loads(line) for line in words.splitlines() if line.startswith("{")]
        if not found:
            raise ValueError("gdb stopped at no line of main")
        return found
    read("gdb", steps)
    return got, failed
