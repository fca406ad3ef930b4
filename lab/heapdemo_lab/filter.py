"""The filter that both sides of a view's comparison pass through.

It removes what differs from run to run and from machine to machine:
process ids, addresses (a heap block's address becomes the block it names,
e.g. <400-byte block>), the source tree's place, the directories in a stack
frame's file name, the C library's inner frames, and the column padding
that depends on an address's width.  It is a list of named passes, applied
in order; each reads the output of the tools it names only.
"""

import re

from heapdemo_lab.machine import architecture

# The program and its source tree, as the views name them.
PROGRAM = "./build/default/heapdemo"
SOURCE_DIR = "/home/you/heapdemo"
# The program itself, for its own output: a sanitizer's report.
ITSELF = "heapdemo"
EVERY_TOOL = None


class Pass:
    """A named step of the filter: FUNCTION(text, context) gives the text
    anew, for the output of one of TOOLS (every tool when None), on one of
    MACHINES (every machine when None)."""

    def __init__(self, name, tools, function, machines=None):
        self.name, self.function, self.machines = name, function, machines
        self.tools = None if tools is EVERY_TOOL else set(tools.split())

    def applies(self, tool, machine):
        return ((self.tools is None or tool in self.tools)
                and (self.machines is None or machine in self.machines))

    def apply(self, text, context):
        return self.function(text, context)


class Rule(Pass):
    """A pass that rewrites each match of PATTERN as REPLACEMENT."""

    def __init__(self, name, tools, pattern, replacement, machines=None):
        self.pattern, self.replacement = re.compile(pattern, re.M), replacement
        super().__init__(name, tools, lambda text, _: self.pattern.sub(self.replacement, text),
                         machines)


class Context:
    """What a pass may need to know of the run: the program under test and
    the source tree, by their paths on this machine, and the tool."""

    def __init__(self, program, source_dir, tool):
        self.program, self.source_dir, self.tool = program, source_dir, tool


def program_path(text, context):
    # valgrind writes a space in the path as "\ ".
    if not context.program:
        return text
    return text.replace(context.program, PROGRAM).replace(context.program.replace(" ", "\\ "),
                                                          PROGRAM)


def source_dir(text, context):
    if not context.source_dir:
        return text
    return re.sub(re.escape(context.source_dir) + r"(?![\w.-])", SOURCE_DIR, text)


def program_in_tree(text, _):
    # A tool may give the program's path as it was given, or in full.
    return text.replace(SOURCE_DIR + PROGRAM[1:], PROGRAM)


def ltrace_caller(text, context):
    # ltrace names the object that makes a call by its file's name.
    if not context.program:
        return text
    name = re.escape(context.program.rsplit("/", 1)[-1])
    return re.sub(rf"^{name}->", "heapdemo->", text, flags=re.M)


ALLOCATION = re.compile(r"\b(malloc|calloc|realloc)\(([^()]*)\)\s*=\s*(0x[0-9a-fA-F]+)")
# A value that a debugger watched is no address, even when written in hex.
ADDRESS = re.compile(r"(?<!value: )\b0x[0-9a-fA-F]{4,}\b")


def block_size(function, args):
    numbers = [int(n, 0) for n in re.findall(r"\b(?:0x[0-9a-fA-F]+|\d+)\b", args)]
    if function == "calloc" and len(numbers) == 2:
        return numbers[0] * numbers[1]
    return numbers[-1]


def name_blocks(text, number_others=False):
    """Replace each address that an allocation returned by the block's name;
    any other address by <address>, or with NUMBER_OTHERS by <address N>,
    numbered by first appearance, so that a call on another object shows."""
    names = {}
    for match in ALLOCATION.finditer(text):
        address = int(match.group(3), 16)
        if address == 0 or address in names:
            continue
        name = f"<{block_size(match.group(1), match.group(2))}-byte block>"
        taken = sum(1 for n in names.values() if n.startswith(name[:-1]))
        names[address] = name if not taken else f"{name[:-1]} #{taken + 1}>"

    others = {}

    def rename(match):
        address = int(match.group(0), 16)
        if address in names:
            return names[address]
        if not number_others:
            return "<address>"
        return others.setdefault(address, f"<address {len(others) + 1}>")

    return ADDRESS.sub(rename, text)


def block_names(text, context):
    # A call trace's other addresses are numbered: fflush(stdout) and
    # ferror(stderr) must not read alike.
    return name_blocks(text, number_others=context.tool == "ltrace")


# A frame of a valgrind stack: "at" for the innermost, "by" for its callers.
FRAME = re.compile(r"^(==PID==\s+)(at|by) (\S+): (\S+)(?: \((.*)\))?$")
PROGRAM_SOURCE = "heapdemo.cpp"


def program_frame(match):
    return match is not None and (match.group(5) or "").startswith(PROGRAM_SOURCE + ":")


def trim_stacks(text, _=None):
    """Keep of each valgrind stack the allocator's frame, the program's own
    frames and the C library function the program called; the library's
    inner frames between them, which change between its releases, become
    one "..." line.  Only the program's frames keep their file and line."""
    lines, out = text.split("\n"), []
    for i, line in enumerate(lines):
        frame = FRAME.match(line)
        if not frame:
            out.append(line)
            continue
        indent, kind, address, function = frame.group(1, 2, 3, 4)
        following = FRAME.match(lines[i + 1]) if i + 1 < len(lines) else None
        if program_frame(frame):
            out.append(line)
        elif kind == "at" or program_frame(following) or not following:
            out.append(f"{indent}{kind} {address}: {function}")
        elif not out[-1].endswith(" ..."):
            out.append(f"{indent}by {address}: ...")
    return "\n".join(out)


# A frame of an lldb backtrace or stop report: "frame #1: <address> heapdemo`bla() at ...".
LLDB_FRAME = re.compile(r"^\s*\*?\s*frame #\d+(: \S+ )([\w.+-]+)`(.*)$")


def trim_lldb_frames(text, _=None):
    """Keep of each lldb backtrace the program's frames and, above them, the
    C library function that the program called, by name only: the library's
    inner frames (arm64's strncpy calls memset) and its start-up frames
    below main differ between architectures and releases.  A stop inside the
    C library is told as such.  Frames are numbered anew, and which one is
    selected is not marked."""
    lines, out, i = text.split("\n"), [], 0
    while i < len(lines):
        j = i
        while j < len(lines) and LLDB_FRAME.match(lines[j]):
            j += 1
        if j == i:
            out.append(lines[i])
            i += 1
            continue
        frames = [LLDB_FRAME.match(line) for line in lines[i:j]]
        own = [k for k, frame in enumerate(frames) if frame.group(2) == "heapdemo"]
        if own:
            keep = own if own[0] == 0 else [own[0] - 1] + own
        else:
            keep = [0]
        for n, k in enumerate(keep):
            address, module, rest = frames[k].groups()
            if module != "heapdemo":
                rest = re.match(r"[\w.@]+", rest).group(0) if own else "..."
            out.append(f"    frame #{n}{address}{module}`{rest}")
        i = j
    return "\n".join(out)


def line_ends(text, _):
    # Spaces at the end of a line, and empty lines at the end of the output.
    return "\n".join(line.rstrip() for line in text.splitlines()).rstrip("\n")


PASSES = [
    # The program and the source tree, wherever they are on this machine.
    Pass("program-path", EVERY_TOOL, program_path),
    Pass("source-dir", EVERY_TOOL, source_dir),
    Pass("program-in-tree", EVERY_TOOL, program_in_tree),
    Pass("ltrace-caller", "ltrace", ltrace_caller),
    # A process id, between equal signs or dashes on each line of valgrind's
    # and the sanitizers' reports, or in a debugger's words.
    Rule("pid-in-equals", f"valgrind {ITSELF}", r"==\d+==", "==PID=="),
    Rule("pid-in-dashes", "valgrind", r"--\d+--", "--PID--"),
    Rule("pid-in-words", "gdb lldb", r"\b([Pp])rocess \d+\b", r"\1rocess PID"),
    # valgrind's banner names its version and copyright years.
    Rule("valgrind-banner", "valgrind", r"^==PID== (?:Copyright \(C\)|Using Valgrind-).*\n", ""),
    # valgrind names a frame's source file as the line table splits it,
    # which differs between compilers: src/heapdemo.cpp or heapdemo.cpp.
    Rule("frame-source-dir", "valgrind", r"\((?:[\w.-]+/)+([\w.-]+:\d+)\)$", r"(\1)"),
    # strace cuts long byte strings; what they hold depends on the file read.
    Rule("cut-string", "strace", r'"(?:[^"\\\n]|\\.)*"\.\.\.', '"..."...'),
    # The loader and the tools name the C library's directory as /lib or
    # /usr/lib (one directory on a merged-/usr system), with the
    # architecture's name.
    Rule("libc-dir", f"strace valgrind gdb lldb {ITSELF}",
         r"(?:/usr)?/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/", "/lib/<multiarch>/"),
    # The loader's look for a preload file: access() where the kernel has
    # that call (x86-64), faccessat() where it has only the newer one (arm64).
    Rule("faccessat", "strace", r"\bfaccessat\(AT_FDCWD, ", "access("),
    # ltrace shows the C run-time's own start-up and exit calls on some
    # architectures (arm64), around the program's.
    Rule("libc-start-main", "ltrace", r"^__libc_start_main\(.*<unfinished \.\.\.>\n", ""),
    Rule("cxa-finalize", "ltrace", r"^__cxa_finalize\(.*\) += <void>\n", ""),
    # uftrace, likewise, the start-up code linked into the program there
    # (crti.o's call_weak_fn).
    Rule("call-weak-fn", "uftrace", r"^call_weak_fn\(\);\n", ""),
    # A breakpoint's address before the run is an offset in the program,
    # as short as three hex digits.
    Rule("breakpoint-offset", "gdb", r"^(Breakpoint \d+ at )0x[0-9a-f]+", r"\1<address>"),
    # gdb watches the untouched tail with a software watchpoint on x86-64,
    # whose debug registers cannot cover it, and a hardware one on arm64:
    # the guide says which, and on x86-64 the view keeps the difference.
    Rule("hardware-watchpoint", "gdb", r"^Hardware watchpoint (\d+): ", r"Watchpoint \1: ",
         machines={"arm64"}),
    # lldb: a source position's column, and an instruction's offset in its
    # function, depend on the compiler.
    Rule("lldb-column", "lldb", r"\b(heapdemo\.cpp:\d+):\d+\b", r"\1"),
    Rule("lldb-offset", "lldb", r"(`[\w:]+(?:\(\))?) \+ \d+", r"\1"),
    # lldb repeats an exit status in hex.
    Rule("lldb-status-hex", "lldb", r"(exited with status = \d+) \(0x[0-9a-f]+\)", r"\1"),
    # lldb names the program's architecture, and the program by the path it
    # was given, in full, or as found on PATH, as its releases differ.
    Rule("lldb-executable-arch", "lldb",
         r"^(Current executable set to .*) \((?:x86_64|aarch64)\)\.$", r"\1."),
    Rule("lldb-executable-path", "lldb", r"^(Current executable set to ')[^']*/", r"\1"),
    # lldb: the C library picks an implementation of strncpy for the
    # processor (__strncpy_avx2, __strncpy_evex, ...), or has only its
    # plain one (__GI_strncpy on arm64); its name and its own source line
    # are the library's.  A fortified call, __strncpy_chk, is another
    # function, and stays.
    Rule("lldb-strncpy-variant", "lldb",
         r"\blibc\.so\.6`(?:__strncpy_(?!chk\b)\w+|(?:__GI_)?strncpy)(?: at \S+)?",
         "libc.so.6`strncpy"),
    # lldb: when it says a process was launched or resumed, against the
    # stops it reports, differs between its releases.
    Rule("lldb-launched", "lldb", r"^Process PID (?:launched: .*|resuming)\n", ""),
    # lldb 14: the traceback of its broken Python module path on Debian 12,
    # and a word on the C library's assembler sources.
    Rule("lldb-14-traceback", "lldb",
         r"^Traceback \(most recent call last\):\n  File \"<string>\".*\n"
         r"ModuleNotFoundError: No module named 'lldb(?:\.embedded_interpreter)?'\n", ""),
    Rule("lldb-no-assembler", "lldb",
         r"^This version of LLDB has no plugin for the language \"assembler\".*\n", ""),
    # lldb 20 draws a status line on the bottom row while it reads the
    # program's symbols, and the line that says a command file runs may be
    # written there, in the status line's place, and never scroll.
    Rule("lldb-executing-commands", "lldb", r"^Executing commands in '.*'\.\n", ""),
    # lldb: how a new watchpoint is described, down to the next command.
    Rule("lldb-watchpoint-created", "lldb", r"^(Watchpoint created: .*\n)(?:(?!\(lldb\) ).*\n)*",
         r"\1"),
    # The C library's word as it aborts the program goes to standard error
    # as ltrace writes the call it aborts in, unfinished: the word on a
    # line of its own.
    Rule("libc-abort-word", "ltrace",
         r"^(\w+\([^\n]*?)((?:(?:free|malloc|calloc|realloc|munmap_chunk|malloc_consolidate"
         r"|_int_free|_int_malloc|_int_realloc)\(\): |double free or corruption|"
         r"corrupted size vs\. )[^\n]*)$",
         r"\1\n\2"),
    # ltrace -S names a system call SYS_write (Debian 12) or write@SYS.
    Rule("ltrace-syscall", "ltrace", r"^SYS_(\w+)\(", r"\1@SYS("),
    # Each address, once the line's pids are gone; the heap blocks by name.
    Pass("block-names", EVERY_TOOL, block_names),
    # ltrace and strace pad a call to the column of its result, which
    # depends on an address's width, and on a block's name's.
    Rule("result-column", "ltrace strace", r"(\S) {2,}= ", r"\1 = "),
    Pass("line-ends", EVERY_TOOL, line_ends),
    Pass("valgrind-stacks", "valgrind", trim_stacks),
    Pass("lldb-frames", "lldb", trim_lldb_frames),
]

# The passes that change only where a run happened or how a thing is
# spelt, not what the tool showed: the paths, the process ids, the
# addresses and the name of a system call.  A promise of a view is a line
# that the tool printed, through these alone.
PLACES = ("program-path", "source-dir", "program-in-tree", "ltrace-caller", "pid-in-equals",
          "pid-in-dashes", "pid-in-words", "frame-source-dir", "libc-dir", "ltrace-syscall",
          "block-names", "line-ends")


def normalise(text, program, source_dir, tool, machine=None, passes=None):
    """The lines of what TOOL printed, through the filter, or through the
    passes named in PASSES only."""
    machine = machine or architecture()
    context = Context(program, source_dir, tool)
    for step in PASSES:
        if (passes is None or step.name in passes) and step.applies(tool, machine):
            text = step.apply(text, context)
    return text.split("\n") if text else []


def as_printed(text, program, source_dir, tool, machine=None):
    """The lines of what TOOL printed with only the places replaced: paths,
    process ids and addresses; and the spacing, one space for many."""
    lines = normalise(text, program, source_dir, tool, machine, passes=PLACES)
    return [" ".join(line.split()) for line in lines]
