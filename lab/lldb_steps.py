# Steps through main with "next" and reports each line it stops on, and the
# value of buffer1 or buffer2 wherever it has changed since the last stop.
# A line stopped on again, or a variable that cannot be read, is reported.
# The report goes to standard error, apart from lldb's own messages.
import sys

import lldb


def report(text):
    print(text, file=sys.stderr)


def source_line(line_entry):
    path = line_entry.GetFileSpec().fullpath
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()[line_entry.GetLine() - 1].strip()


def __lldb_init_module(debugger, internal_dict):
    debugger.SetAsync(False)
    target = debugger.GetSelectedTarget()
    target.BreakpointCreateByName("main")
    error = lldb.SBError()
    process = target.Launch(debugger.GetListener(), None, None, None, None, None,
                            None, 0, False, error)
    if not error.Success():
        report(f"cannot start the program: {error}")
        return
    names = ("buffer1", "buffer2")
    last, visited = {}, set()
    thread = process.GetSelectedThread()
    while process.GetState() == lldb.eStateStopped:
        frame = thread.GetFrameAtIndex(0)
        if frame.GetFunctionName() != "main":
            break
        line = frame.GetLineEntry().GetLine()
        text = source_line(frame.GetLineEntry())
        report(text if line not in visited else f"{text}    <- line {line} again")
        visited.add(line)
        for name in names:
            value = frame.FindVariable(name)
            if value.GetError().Fail():
                pointer = shown = f"<cannot be read: {value.GetError()}>"
            else:
                pointer = value.GetValueAsUnsigned()
                summary = value.GetSummary()
                shown = f"{pointer:#x}" + (f" {summary}" if summary else "")
            if name in last and last[name] != pointer:
                report(f"    {name} = {shown}")
            last[name] = pointer
        thread.StepOver()
    if process.GetState() == lldb.eStateStopped:
        process.Continue()
    if process.GetState() == lldb.eStateExited:
        report(f"exit code {process.GetExitStatus()}")
    else:
        report(f"the program ended {lldb.SBDebugger.StateAsCString(process.GetState())}")
