# Adds the command "watch_writes FIRST-LAST ...": runs the program to bla,
# past the allocation, and watches each range of bytes of the text block
# for writes, with the processor's watch registers.  Reports the first
# write to each range (in which library, called from which line of the
# program), and at the end each range that was never written.  The report
# goes to standard error, apart from lldb's own messages.
import lldb

from lldb_program import report, report_end, run_to, source_line


def where(thread, program):
    """Where a write stopped: in the program, or in which library, called
    from where in the program."""
    frames = [thread.GetFrameAtIndex(i) for i in range(thread.GetNumFrames())]
    for i, frame in enumerate(frames):
        if frame.GetModule().GetFileSpec().GetFilename() == program:
            entry = frame.GetLineEntry()
            place = f"{frame.GetFunctionName()} at line {entry.GetLine()}: {source_line(entry)}"
            if i == 0:
                return f"in {place}"
            return f"in {frames[i - 1].GetModule().GetFileSpec().GetFilename()}, called from {place}"
    return "outside the program"


def watch_every_write(target, address, size, error):
    """A watchpoint that stops at every write, even of the same value.
    lldb 18 and later stop a plain write watchpoint only where the value
    changes, unless told otherwise."""
    if hasattr(lldb, "SBWatchpointOptions"):
        options = lldb.SBWatchpointOptions()
        options.SetWatchpointTypeWrite(lldb.eWatchpointWriteTypeAlways)
        return target.WatchpointCreateByAddress(address, size, options, error)
    return target.WatchAddress(address, size, False, True, error)


def watch_writes(debugger, command, result, internal_dict):
    ranges = []
    for word in command.split():
        first, _, last = word.partition("-")
        ranges.append((int(first), int(last or first)))
    process = run_to(debugger, "bla")
    if process is None:
        return
    target = process.GetTarget()
    program = target.GetExecutable().GetFilename()
    error = lldb.SBError()
    thread = process.GetSelectedThread()
    thread.StepOver()  # past the allocation
    block = thread.GetFrameAtIndex(0).FindVariable("buffer2").GetValueAsUnsigned()
    watches = {}
    for first, last in ranges:
        watch = watch_every_write(target, block + first, last - first + 1, error)
        if not error.Success():
            report(f"bytes {first}-{last}: cannot be watched: {error}")
            continue
        watches[watch.GetID()] = (first, last)
        report(f"watching bytes {first}-{last} of the text block")
    written = set()
    process.Continue()
    while process.GetState() == lldb.eStateStopped:
        if thread.GetStopReason() != lldb.eStopReasonWatchpoint:
            report(f"stop: {thread.GetStopDescription(100)}")
            break
        number = thread.GetStopReasonDataAtIndex(0)
        first, last = watches[number]
        report(f"bytes {first}-{last} first written {where(thread, program)}")
        written.add(number)
        target.DeleteWatchpoint(number)
        process.Continue()
    for number, (first, last) in watches.items():
        if number not in written:
            report(f"bytes {first}-{last} never written")
    report_end(process)


def __lldb_init_module(debugger, internal_dict):
    debugger.HandleCommand(f"command script add -f {__name__}.watch_writes watch_writes")
