# Steps through main with "next" and reports each line it stops on, and the
# value of buffer1 or buffer2 wherever it has changed since the last stop.
# A line stopped on again, or a variable that cannot be read, is reported.
# The report goes to standard error, apart from lldb's own messages.
import lldb

from lldb_program import report, report_end, run_to, source_line


def __lldb_init_module(debugger, internal_dict):
    process = run_to(debugger, "main")
    if process is None:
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
    report_end(process)
