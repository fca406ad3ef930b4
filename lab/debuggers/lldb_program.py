# What the lab's lldb readers share: the program started under lldb and
# stopped at a function, the text of a line of its source, and how it
# ended.  Reports go to standard error, apart from lldb's own messages.
import sys

import lldb


def report(text):
    print(text, file=sys.stderr)


def source_line(line_entry):
    """The text of the source line that LINE_ENTRY names."""
    with open(line_entry.GetFileSpec().fullpath, encoding="utf-8") as f:
        return f.read().splitlines()[line_entry.GetLine() - 1].strip()


def run_to(debugger, function):
    """The target's program, started and stopped at FUNCTION: its process,
    or None, said, when it cannot start."""
    debugger.SetAsync(False)
    target = debugger.GetSelectedTarget()
    target.BreakpointCreateByName(function)
    error = lldb.SBError()
    process = target.Launch(debugger.GetListener(), None, None, None, None, None,
                            None, 0, False, error)
    if not error.Success():
        report(f"cannot start the program: {error}")
        return None
    return process


def report_end(process):
    """Says how the program ended, and ends one that has not."""
    if process.GetState() == lldb.eStateExited:
        report(f"exit code {process.GetExitStatus()}")
    else:
        report(f"the program ended {lldb.SBDebugger.StateAsCString(process.GetState())}")
        process.Kill()
