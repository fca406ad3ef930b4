"""The exercises' faults, and which view shows each.

For every exercise and every view, a cell: what a learner should look for
in what that view prints, which heapdemo's own view does not show; or None
where the view shows the exercise exactly as it shows heapdemo.  A cell is
a line, a list of lines in a row, or Lacks(a line of heapdemo's view that
is gone).  A line is a whole line of the view after the lab's filter, and *
in it stands for what changes from run to run.  The views are the guide's:
the plain run, the lab's transcripts of the tools, and the program built
with a sanitizer.
"""

import re

# The lab's transcript of each tool's view.
LAB_VIEWS = {
    "ltrace": "calls.t",
    "uftrace": "call_tree.t",
    "strace": "syscalls.t",
    "memcheck": "memcheck.t",
    "dhat": "access_map.t",
    "massif": "heap_over_time.t",
    "gdb": "text_block.t",
    "calloc_fails": "calloc_fails.t",
}
# The program built with a sanitizer and run: AddressSanitizer with
# UndefinedBehaviorSanitizer and LeakSanitizer (g++), MemorySanitizer (clang).
SANITIZERS = {
    "asan": "ASan+UBSan",
    "msan": "MSan",
}
# The environment each sanitizer's column runs in, which the key gives with
# its lines: a runtime's defaults differ between releases.  GCC 12's
# AddressSanitizer leaves a returned frame unchecked unless asked, and
# exercise 07's line needs it checked.
ENVIRONMENT = {
    "asan": {"ASAN_OPTIONS": "detect_stack_use_after_return=1"},
    "msan": {},
}
# Every view, with its name in the key.
VIEWS = {
    "run": "plain run", "ltrace": "ltrace", "uftrace": "uftrace", "strace": "strace",
    "memcheck": "memcheck", "dhat": "DHAT", "massif": "massif", "gdb": "gdb",
    "calloc_fails": "calloc failing",
    **SANITIZERS,
}


class Exercise:
    """A fault, each view's cell, and why a cell holds where it holds only
    through a side effect: a library's pool, valgrind's own exit, the lab's
    -q, a tracer's own allocations.  A promise exercise breaks no rule of
    C, only one of heapdemo's promises.  Where a view, now and then, shows
    the fault by another line, because something differs from run to run,
    the rarer line and the reason are given too."""

    def __init__(self, fault, why=None, promise=False, now_and_then=None, **shows):
        self.fault, self.shows, self.why, self.promise = fault, shows, why or {}, promise
        self.now_and_then = now_and_then or {}


class Lacks:
    """A line of heapdemo's own view that the view no longer prints."""

    def __init__(self, line):
        self.line = line


# The text as the tracers quote it.
TEXT = r'"asdfasdfasdfdasfdasfasdfasd\n"'
THE_WRITE = f"write(1, {TEXT}, 28) = 28"
ABORTED = {
    "run": "killed by SIGABRT",
    "ltrace": "--- SIGABRT (Aborted) ---",
    "uftrace": "WARN: child terminated by signal: 6: Aborted",
    "strace": "--- SIGABRT {*} ---",
}
# valgrind itself fails, and writes no file for the reader: how (an
# assertion in its own allocator, a fault) depends on what the program left
# on the stack or in the block.
VALGRIND_CRASHED = {
    "dhat": "access_map.py: this is not a DHAT file; it reads:",
    "massif": "heap_over_time.py: this is not a massif file; it reads:",
}

EXERCISES = {
    "01": Exercise(
        "The copy's bound is 101, past the end of the 100-byte block.",
        run=None,
        ltrace=f"strncpy(<100-byte block>, {TEXT}, 101) = <100-byte block>",
        uftrace=f"strncpy(<100-byte block>, {TEXT}, 101);",
        strace=None,
        memcheck="==PID== Invalid write of size 1",
        dhat="bytes 29-99: 1 access",
        massif=None,
        gdb="    bytes 28-99: 0x00 x 72",
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: heap-buffer-overflow on address *",
        msan=None),
    "02": Exercise(
        "main never releases the text block.",
        why={"dhat": "DHAT's own summary, which the lab's -q hides, says "
                     "\"At t-end: 100 bytes in 1 blocks\" here, and 0 for heapdemo."},
        run=None,
        ltrace=Lacks("free(<100-byte block>) = <void>"),
        uftrace=Lacks("free(<100-byte block>);"),
        strace=None,
        memcheck="==PID== 100 bytes in 1 blocks are definitely lost in loss record 1 of 1",
        dhat=None,
        massif="100 bytes in use: -4096 bytes obtained by the C library inside printf, "
               "called from main (heapdemo.cpp:30)",
        gdb=None,
        calloc_fails=None,
        asan="SUMMARY: AddressSanitizer: 100 byte(s) leaked in 1 allocation(s).",
        msan=None),
    "03": Exercise(
        "main releases the 400-byte block twice.",
        run="free(): double free detected in tcache 2",
        ltrace=ABORTED["ltrace"],
        uftrace=ABORTED["uftrace"],
        strace=ABORTED["strace"],
        memcheck="==PID== Invalid free() / delete / delete[] / realloc()",
        dhat=None,
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: attempting double-free on <address> in thread T0:",
        msan=None),
    "04": Exercise(
        "main prints the text after it has released its block.",
        run=Lacks("standard output: the line"),
        ltrace=Lacks(f"printf(\"%s\", {TEXT}) = 28"),
        uftrace=Lacks('printf("%s") = 28;'),
        strace=Lacks(THE_WRITE),
        memcheck="==PID== Invalid read of size 1",
        dhat="read 0 bytes, written 81 bytes",
        massif="4096 bytes in use, the peak: +4096 bytes obtained by the C library inside "
               "printf, called from main (heapdemo.cpp:32)",
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: heap-use-after-free on address *",
        msan=None),
    "05": Exercise(
        "bla copies eight bytes of the text four bytes on with strncpy, whose "
        "source and destination overlap.",
        why={"run": "the bytes copied are the ones already there, as the text repeats "
                    "every four bytes, so the line is the same whichever way the copy runs."},
        run=None,
        ltrace='strncpy(<address 1>, "asdfasdf", 8) = <address 1>',
        uftrace=f"strncpy(<address>, {TEXT}, 8);",
        strace=None,
        memcheck="==PID== Source and destination overlap in strncpy(<address>, <address>, 8)",
        dhat="bytes 4-7: 5 accesses",
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: strncpy-param-overlap: memory ranges "
             "[<address>,<address>) and [<address>, <address>) overlap",
        msan=None),
    "06": Exercise(
        "main tests the 400-byte block, which nothing ever wrote, to decide "
        "whether to clear it.",
        why={"uftrace": "the block is not zero under uftrace only because uftrace's own "
                        "allocations handed it back used; alone, it is fresh and zero."},
        run=None,
        ltrace=None,
        uftrace="memset(<400-byte block>, 0, 400);",
        strace=None,
        memcheck=["==PID== Conditional jump or move depends on uninitialised value(s)",
                  "==PID==    at <address>: main (heapdemo.cpp:31)"],
        dhat="bytes 0-3: 1 access",
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan=None,
        msan=["==PID==WARNING: MemorySanitizer: use-of-uninitialized-value",
              "#0 <address> in main *heapdemo.cpp:31*"]),
    "07": Exercise(
        "bla builds the text in an array on its own stack and returns it; "
        "main then prints and frees memory that is no longer anyone's.",
        run=ABORTED["run"],
        ltrace=f"strncpy(<address 1>, {TEXT}, 81) = <address 1>",
        uftrace=ABORTED["uftrace"],
        strace=ABORTED["strace"],
        memcheck="==PID==  Address <address> is on thread 1's stack",
        dhat=VALGRIND_CRASHED["dhat"],
        massif=VALGRIND_CRASHED["massif"],
        gdb="bla obtains no block from calloc",
        calloc_fails="bla calls no calloc",
        asan="==PID==ERROR: AddressSanitizer: stack-use-after-return on address *",
        msan="MemorySanitizer: bad pointer <address>",
        now_and_then={"msan": (
            "==PID==ERROR: MemorySanitizer: SEGV on unknown address *",
            "the stack's place differs from run to run, and about one run in 256 finds "
            "bla's array at the start of a page: MemorySanitizer then takes it for one of "
            "its own large blocks, and crashes on what it reads as the block's header in "
            "the page before.")}),
    "08": Exercise(
        "main releases the blocks in the other order: the text block first.  "
        "That is no fault in C; it breaks heapdemo's promise to release them in "
        "the order they were obtained.",
        promise=True,
        run=None,
        ltrace=["free(<100-byte block>) = <void>", "free(<400-byte block>) = <void>"],
        uftrace=["free(<100-byte block>);", "free(<400-byte block>);"],
        strace=None,
        memcheck=None,
        dhat=None,
        massif="4496 bytes in use: -100 bytes obtained in bla() (heapdemo.cpp:13), "
               "called from main (heapdemo.cpp:25)",
        gdb=None,
        calloc_fails=None,
        asan=None,
        msan=None),
    "09": Exercise(
        "main ends the process with _Exit after the frees: the line, still in "
        "the stream's buffer, is never written.",
        why={view: "valgrind's own exit path flushes the stream, so the line is written "
                   "under it; with --run-libc-freeres=no nothing is."
             for view in ("memcheck", "dhat", "massif")},
        run="standard output: nothing",
        ltrace="_Exit(0*",
        uftrace="uftrace stopped tracing with remaining functions",
        strace=Lacks(THE_WRITE),
        memcheck=None,
        dhat=None,
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan="standard output: nothing",
        msan="standard output: nothing"),
    "10": Exercise(
        "main takes the 400-byte block from new[] and releases it with free.",
        why={"strace": "new[] brings in the C++ runtime, whose loading this is; the "
                       "400-byte block itself reads as heapdemo's.",
             **{view: "the block is the C++ runtime's pool, which new[] brings in; the "
                      "400-byte block itself reads as heapdemo's."
                for view in ("dhat", "massif")}},
        run=None,
        ltrace="_Znam(400, *) = <address *>",
        uftrace="operator new[](400) = <address>;",
        strace='openat(AT_FDCWD, "/lib/<multiarch>/libstdc++.so.6", O_RDONLY|O_CLOEXEC) = 3',
        memcheck="==PID== Mismatched free() / delete / delete []",
        dhat="* bytes in 1 block, obtained outside the program, in libstdc++.so",
        massif="* bytes in use: +* bytes obtained outside the program, in libstdc++.so",
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: alloc-dealloc-mismatch "
             "(operator new [] vs free) on <address>",
        msan=None),
    "11": Exercise(
        "main releases the text block by a pointer 8 bytes into it, not the one "
        "bla returned.",
        why={view: "neither tool finds a block of its own at the pointer: each says "
                   "nothing, and hands it on to valgrind's own allocator, which fails on "
                   "it: valgrind ends, and writes no file."
             for view in ("dhat", "massif")},
        run="free(): invalid pointer",
        ltrace=ABORTED["ltrace"],
        uftrace=ABORTED["uftrace"],
        strace=ABORTED["strace"],
        memcheck=["==PID== Invalid free() / delete / delete[] / realloc()",
                  "==PID==    at <address>: free",
                  "==PID==    by <address>: main (heapdemo.cpp:32)",
                  "==PID==  Address <address> is 8 bytes inside a block of size 100 alloc'd"],
        dhat=VALGRIND_CRASHED["dhat"],
        massif=VALGRIND_CRASHED["massif"],
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: attempting free on address which was not "
             "malloc()-ed: <address> in thread T0",
        msan=None),
    "12": Exercise(
        "main no longer checks, before it exits 0, that the line was really "
        "written: a failed write goes unsaid.",
        run="into /dev/full: exit status 0",
        ltrace=Lacks("fflush(<address 1>) = 0"),
        uftrace=Lacks("fflush(&_IO_2_1_stdout_) = 0;"),
        strace=None,
        memcheck=None,
        dhat=None,
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan=None,
        msan=None),
    "13": Exercise(
        "bla writes a zero into the byte just before its block.",
        why={"msan": "MemorySanitizer checks no bounds: the write faults only because its "
                     "allocator put the block at the start of its region, with nothing "
                     "mapped before it."},
        run=None,
        ltrace=None,
        uftrace=None,
        strace=None,
        memcheck="==PID==  Address <address> is 1 bytes before a block of size 100 alloc'd",
        dhat=None,
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: heap-buffer-overflow on address *",
        msan="==PID==ERROR: MemorySanitizer: SEGV on unknown address *"),
    "14": Exercise(
        "main writes 28 bytes of the 400-byte block, which nothing has set, in "
        "place of the text.",
        why={"massif": "the C library's output buffer is obtained inside fwrite, not "
                       "printf: the call main makes, not the bytes it hands over."},
        run="standard output: 28 other bytes",
        ltrace="fwrite(*, 1, 28, <address 1>) = 28",
        uftrace="fwrite(<400-byte block>, 1, 28, &_IO_2_1_stdout_) = 28;",
        strace=Lacks(THE_WRITE),
        memcheck="==PID== Syscall param write(buf) points to uninitialised byte(s)",
        dhat="read 28 bytes, written 0 bytes",
        massif="4596 bytes in use, the peak: +4096 bytes obtained by the C library inside "
               "fwrite, called from main (heapdemo.cpp:30)",
        gdb=None,
        calloc_fails=None,
        asan="standard output: 28 other bytes",
        msan="==PID==WARNING: MemorySanitizer: use-of-uninitialized-value"),
    "15": Exercise(
        "bla copies the text into its block before it checks that there is one.",
        run=None,
        ltrace=None,
        uftrace=None,
        strace=None,
        memcheck=None,
        dhat=None,
        massif=None,
        gdb=None,
        calloc_fails="stopped by SIGSEGV in bla (heapdemo.cpp:14)",
        asan=None,
        msan=None),
    "16": Exercise(
        "bla builds the text in a 28-byte array on its stack with strcpy, which "
        "writes all 29 bytes of it, its end too: one byte past the array.",
        why={"run": "the byte past the array is the text's end, a zero, and it falls in the "
                    "padding of bla's frame, which nothing reads, short of the guard that a "
                    "packager's stack protector puts there."},
        run=None,
        ltrace=f"strcpy(<address *>, {TEXT}) = <address *>",
        uftrace=f"strcpy(<address>, {TEXT});",
        strace=None,
        memcheck=None,
        dhat=None,
        massif=None,
        gdb=None,
        calloc_fails=None,
        asan="==PID==ERROR: AddressSanitizer: stack-buffer-overflow on address *",
        msan=None),
}

# Where an architecture shows a fault otherwise: (exercise, view) -> (line,
# the reason).
ON_ARCHITECTURE = {
    "arm64": {
        ("07", "run"): ("killed by SIGSEGV",
                        "the run ends in a segmentation fault, not in the C library's abort"),
        ("07", "strace"): ("--- SIGSEGV {*} ---",
                           "the run ends in a segmentation fault, not in the C library's abort"),
    },
}


def matches(line, text):
    """Whether a line of a view is the table's line, in which * stands for
    anything that changes from run to run; indentation does not count."""
    pattern = ".*".join(map(re.escape, line.strip().split("*")))
    return re.fullmatch(pattern, text.strip()) is not None


def shows(cell, got, clean):
    """Whether a view's lines show the cell's sign of the fault: a line, or
    lines in a row, that heapdemo's view does not print; or a line of
    heapdemo's view that is gone."""
    if isinstance(cell, Lacks):
        return found([cell.line], clean) and not found([cell.line], got)
    passage = [cell] if isinstance(cell, str) else cell
    return found(passage, got) and not found(passage, clean)


def found(passage, lines):
    n = len(passage)
    return any(all(map(matches, passage, lines[i:i + n])) for i in range(len(lines) - n + 1))


def describe(cell):
    """The cell as the key prints it."""
    if cell is None:
        return "-"
    if isinstance(cell, Lacks):
        return f"no {cell.line.strip()}"
    return " / ".join(line.strip() for line in ([cell] if isinstance(cell, str) else cell))


def cells(exercise, machine):
    """The line each view must show for this exercise on this machine."""
    if exercise == "specimen":
        return dict.fromkeys(VIEWS)
    row = dict(EXERCISES[exercise].shows)
    if set(row) != set(VIEWS):
        raise SystemExit(f"exercise {exercise}: the table has no cell for "
                         f"{', '.join(sorted(set(VIEWS) - set(row)))}")
    noted = set(EXERCISES[exercise].why) | set(EXERCISES[exercise].now_and_then)
    if not noted <= set(VIEWS):
        raise SystemExit(f"exercise {exercise}: a note for no view: "
                         f"{', '.join(sorted(noted - set(VIEWS)))}")
    for (name, view), (cell, _reason) in ON_ARCHITECTURE.get(machine, {}).items():
        if name == exercise:
            row[view] = cell
    return row
