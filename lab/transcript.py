"""Run the commands of a transcript and compare what they print with it.

A transcript holds a command line, written `$ command`, and the output it
must print (standard output and standard error together); lines starting
with `#` above the command say what to notice.  Commands name the
program as ./build/default/heapdemo, relative to the source tree, the way the
guide's source does; the program under test stands in for it.  A Markdown
file holds one transcript in each ```console block, which runs at a
terminal, as a learner types it: what the terminal shows is compared, and
it must not show a line twice.

Before comparing, both sides pass the same filter, which removes what differs
from run to run: process ids, addresses (a heap block's address becomes the
block it names, e.g. <400-byte block>), the source tree's place, the
directories in a stack frame's file name, and the column padding that
depends on an address's width.  Each of the filter's rules is named, and
reads the output of the tools it names only.

The commands run in the source tree, or with --cwd anywhere else: then the
files of the tree that a command names are given by their full path.  The
command must exit with status 0, every command of a pipeline too, and the
output must match.  Where a tool's own known fault happens on this machine,
the line and status the tool then ends with are taken for what they are,
and said.
"""

import argparse
import ctypes
import difflib
import os
import platform
import re
import shlex
import struct
import subprocess
import sys

PROGRAM = "./build/default/heapdemo"
SOURCE_DIR = "/home/you/heapdemo"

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


# A frame of a valgrind stack: "at" for the innermost, "by" for its callers.
FRAME = re.compile(r"^(==PID==\s+)(at|by) (\S+): (\S+)(?: \((.*)\))?$")
PROGRAM_SOURCE = "heapdemo.cpp"


def program_frame(match):
    return match is not None and (match.group(5) or "").startswith(PROGRAM_SOURCE + ":")


def trim_stacks(lines):
    """Keep of each valgrind stack the allocator's frame, the program's own
    frames and the C library function the program called; the library's
    inner frames between them, which change between its releases, become
    one "..." line.  Only the program's frames keep their file and line."""
    out = []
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
    return out


class Rule:
    """A named rewrite of what some tools print, applied to both sides:
    where PATTERN matches in the output of one of TOOLS (on one of
    MACHINES, when given), it becomes REPLACEMENT."""

    def __init__(self, name, tools, pattern, replacement, machines=None, after_names=False):
        self.name, self.tools, self.machines = name, set(tools.split()), machines
        self.pattern, self.replacement = re.compile(pattern, re.M), replacement
        # Applied after the heap blocks are named, whose names have widths
        # of their own.
        self.after_names = after_names

    def applies(self, tool, machine):
        return tool in self.tools and (self.machines is None or machine in self.machines)


# The program itself, for its own output: a sanitizer's report.
ITSELF = "heapdemo"

RULES = [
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
         machines={"aarch64"}),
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
    # lldb: how a new watchpoint is described, down to the next command.
    Rule("lldb-watchpoint-created", "lldb", r"^(Watchpoint created: .*\n)(?:(?!\(lldb\) ).*\n)*",
         r"\1"),
    # ltrace -S names a system call SYS_write (Debian 12) or write@SYS.
    Rule("ltrace-syscall", "ltrace", r"^SYS_(\w+)\(", r"\1@SYS("),
    # ltrace and strace pad a call to the column of its result, which
    # depends on an address's width.
    Rule("result-column", "ltrace strace", r"(\S) {2,}= ", r"\1 = ", after_names=True),
]


# A frame of an lldb backtrace or stop report: "frame #1: <address> heapdemo`bla() at ...".
LLDB_FRAME = re.compile(r"^\s*\*?\s*frame #\d+(: \S+ )([\w.+-]+)`(.*)$")


def trim_lldb_frames(lines):
    """Keep of each lldb backtrace the program's frames and, above them, the
    C library function that the program called, by name only: the library's
    inner frames (arm64's strncpy calls memset) and its start-up frames
    below main differ between architectures and releases.  A stop inside the
    C library is told as such.  Frames are numbered anew, and which one is
    selected is not marked."""
    out, i = [], 0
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
    return out


def tool_of(command):
    """The tool a command starts: its first word after any variables set
    for it, or the program itself."""
    words = shlex.split(command)
    first = next(word for word in words if not re.match(r"\w+=", word))
    return ITSELF if first == PROGRAM else os.path.basename(first)


def normalise(text, program, source_dir, tool, machine=None):
    """The lines of what TOOL printed, through the filter."""
    machine = machine or platform.machine()
    if program:
        text = text.replace(program, PROGRAM)
    if source_dir:
        text = re.sub(re.escape(source_dir) + r"(?![\w.-])", SOURCE_DIR, text)
    # A tool may give the program's path as it was given, or in full.
    text = text.replace(SOURCE_DIR + PROGRAM[1:], PROGRAM)
    # ltrace names the object that makes a call by its file's name.
    if program and tool == "ltrace":
        text = re.sub(rf"^{re.escape(os.path.basename(program))}->", "heapdemo->", text,
                      flags=re.M)
    rules = [rule for rule in RULES if rule.applies(tool, machine)]
    for rule in rules:
        if not rule.after_names:
            text = rule.pattern.sub(rule.replacement, text)
    # A call trace's other addresses are numbered: fflush(stdout) and
    # ferror(stderr) must not read alike.
    text = name_blocks(text, number_others=tool == "ltrace")
    for rule in rules:
        if rule.after_names:
            text = rule.pattern.sub(rule.replacement, text)
    lines = [line.rstrip() for line in text.splitlines()]
    if tool == "valgrind":
        lines = trim_stacks(lines)
    if tool == "lldb":
        lines = trim_lldb_frames(lines)
    while lines and not lines[-1]:
        lines.pop()
    return lines


class View:
    """A transcript: its title, its command, the output it must print, the
    architectures where it cannot hold, each with the reason, and whether
    it is shown as a terminal shows it (a guide's blocks are)."""

    def __init__(self, title, command, expected, not_on, terminal=False):
        self.title, self.command, self.expected, self.not_on = title, command, expected, not_on
        self.terminal = terminal


# In a transcript's notes: "# Not on arm64: the reason."
NOT_ON = re.compile(r"^# Not on (\w+): (.*)$", re.M)


def transcripts(path):
    """Yield a View for each transcript in the file: a Markdown file's
    blocks are titled by the heading above them, a transcript file by its
    name."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith(".md"):
        title, found = None, []
        for match in re.finditer(r"^#+ ([^\n]*)$|^```console\n(.*?)^```$", text, re.S | re.M):
            if match.group(1) is not None:
                title = match.group(1)
            else:
                found.append((title, match.group(2)))
    else:
        found = [(os.path.basename(path), text)]
    for title, block in found:
        notes = ""
        while block.startswith("#"):
            note, _, block = block.partition("\n")
            notes += note + "\n"
        first, _, rest = block.partition("\n")
        if not first.startswith("$ "):
            raise SystemExit(f"{path}: a transcript starts with '$ command': {first!r}")
        yield View(title, first[2:], rest, dict(NOT_ON.findall(notes)), path.endswith(".md"))


# How heapdemo's package stands to a tool: it recommends it, only suggests
# it, needs nothing for it (every system has it), or it is its own.
RELATIONS = ("recommends", "suggests", "essential", "itself")


class Tool:
    """A tool that views run: the Debian package that brings it, and how
    heapdemo's package stands to it."""

    def __init__(self, name, package, relation):
        self.name, self.package, self.relation = name, package, relation
        self.optional = relation == "suggests"


def declared(path):
    """The tools and the views that the list at PATH declares: a dict of
    Tool by name, and (transcript, tool, labels) for each view."""
    tools, views = {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] == "tool" and len(fields) == 4 and fields[3] in RELATIONS:
                tools[fields[1]] = Tool(*fields[1:])
            elif fields[0] == "view" and len(fields) == 4:
                views.append((fields[1], fields[2], [] if fields[3] == "-" else fields[3].split(",")))
            else:
                raise SystemExit(f"{path}:{number}: neither a tool nor a view: {line.strip()!r}")
    return tools, views


def elf_notes(path):
    """Yield (type, name, description) for each note of an ELF file's
    note segments."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, size, _, align = struct.unpack_from(
            order + "IIQQQQQQ", data, phoff + i * phentsize)
        if kind not in (4, 0x6474E553):  # PT_NOTE, PT_GNU_PROPERTY
            continue
        pad = max(align, 4)

        def aligned(at):
            return offset + -(-(at - offset) // pad) * pad
        at = offset
        while at + 12 <= offset + size:
            namesz, descsz, note = struct.unpack_from(order + "III", data, at)
            name_at = at + 12
            desc_at = aligned(name_at + namesz)
            yield note, data[name_at:name_at + namesz], data[desc_at:desc_at + descsz]
            at = aligned(desc_at + descsz)


def c_library():
    """The path of the C library this process runs."""
    with open("/proc/self/maps", encoding="utf-8") as f:
        for line in f:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libc.so"):
                return path
    return None


AT_HWCAP2 = 26
HWCAP2_BTI = 1 << 17
NT_GNU_PROPERTY_TYPE_0 = 5
GNU_PROPERTY_AARCH64_FEATURE_1_AND = 0xC0000000
GNU_PROPERTY_AARCH64_FEATURE_1_BTI = 1


def bti_guards_the_c_library():
    """Whether the processor has branch target identification and the C
    library is built for it: then its code may be entered by an indirect
    branch only at a landing pad."""
    if platform.machine() != "aarch64":
        return False
    getauxval = ctypes.CDLL(None).getauxval
    getauxval.argtypes, getauxval.restype = [ctypes.c_ulong], ctypes.c_ulong
    path = c_library()
    return bool(getauxval(AT_HWCAP2) & HWCAP2_BTI) and path is not None and built_for_bti(path)


def built_for_bti(path):
    """Whether an arm64 ELF file says that its code has BTI's landing pads,
    in its GNU property note."""
    for note, name, desc in elf_notes(path):
        if note != NT_GNU_PROPERTY_TYPE_0 or name != b"GNU\0":
            continue
        at = 0
        while at + 8 <= len(desc):
            kind, size = struct.unpack_from("<II", desc, at)
            if kind == GNU_PROPERTY_AARCH64_FEATURE_1_AND and size >= 4:
                return bool(struct.unpack_from("<I", desc, at + 8)[0]
                            & GNU_PROPERTY_AARCH64_FEATURE_1_BTI)
            at += 8 + -(-size // 8) * 8
    return False


class ToolFault:
    """A fault of a tool's own that some machines make happen: the view
    still shows all it shows elsewhere, and the tool then prints its line
    and ends with its status."""

    def __init__(self, tool, line, status, happens_here, reason):
        self.tool, self.line, self.status = tool, line, status
        self.happens_here, self.reason = happens_here, reason


TOOL_FAULTS = [
    # uftrace hands each traced function's return to the caller with an
    # indirect branch (br x16).  main's caller is the C library, after the
    # call, where no landing pad is: with BTI, the process dies there.
    ToolFault("uftrace", "WARN: child terminated by signal: 4: Illegal instruction", 2,
              bti_guards_the_c_library,
              "this processor's BTI guards the C library, and uftrace returns from main "
              "into it by a branch that BTI forbids, which kills the program after the "
              "whole tree; a fault of uftrace's, not of the program"),
]


def without_tool_fault(command, status, output):
    """The run as it would be without a known fault of its tool that this
    machine makes happen, and that fault; or the run as it is, and None."""
    tool = tool_of(command)
    for fault in TOOL_FAULTS:
        if fault.tool != tool or status != fault.status:
            continue
        lines = output.splitlines(keepends=True)
        kept = [line for line in lines if line.rstrip("\n") != fault.line]
        if len(kept) == len(lines) - 1 and fault.happens_here():
            return 0, "".join(kept), fault
    return status, output, None


def run(command, program, source_dir, cwd, terminal=False, env=None):
    command = command.replace(PROGRAM, shlex.quote(program))
    if cwd != source_dir:
        # Files of the source tree that the command names, such as a
        # debugger script, are found from anywhere.
        def absolute(match):
            path = os.path.join(source_dir, match.group(0))
            return shlex.quote(path) if os.path.exists(path) else match.group(0)
        command = re.sub(r"(?<![\w./-])(?:[\w.-]+/)+[\w.-]+", absolute, command)
    env = dict(os.environ, LC_ALL="C", **(env or {}))
    argv = ["bash", "-o", "pipefail", "-c", command]
    if terminal:
        # As a learner types it: standard input, output and error are a
        # terminal of 80 columns, where the program's stream is
        # line-buffered and the tools' messages come in the order they
        # were written.
        env.setdefault("TERM", "xterm-256color")
        argv = ["script", "--quiet", "--return", "--command",
                "stty cols 80 rows 24 && exec " + shlex.join(argv), "/dev/null"]
    result = subprocess.run(argv, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=120)
    output = result.stdout.decode("utf-8", "backslashreplace")
    return result.returncode, as_shown(output) if terminal else output


def shown_twice(lines):
    """The first line that a terminal shows twice in a row, as two writers
    print the same line: the same words, told apart only by a leading line
    number or the spacing; or None.  A line that one writer prints twice,
    such as a statement written twice, is no such line."""
    def words(line):
        return " ".join(re.sub(r"^\s*\d+\s", "", line).split())
    for first, second in zip(lines, lines[1:]):
        if first != second and words(first) and words(first) == words(second):
            return second
    return None


# A terminal's control sequences: colours and styles (CSI) and titles (OSC).
CONTROL = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[=>]")


def as_shown(output):
    """What a terminal shows of what was written to it: colours are not
    text, and a carriage return goes back to the start of the line, where
    what follows is written over what was there."""
    lines = []
    for line in CONTROL.sub("", output).split("\n"):
        shown = []
        for part in line.split("\r"):
            # A carriage return goes back to the line's start, and what
            # follows writes over what was there.
            shown[:len(part)] = part
        lines.append("".join(shown))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the heapdemo under test")
    parser.add_argument("--source-dir", required=True, help="the source tree")
    parser.add_argument("--cwd", help="run the commands in this directory, not in the source tree")
    parser.add_argument("--tool", help="only the transcripts whose command runs this tool")
    parser.add_argument("file", help="a transcript, or a Markdown file of them")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    source_dir = os.path.abspath(args.source_dir)
    cwd = os.path.abspath(args.cwd) if args.cwd else source_dir

    ran = failed = 0
    for view in transcripts(args.file):
        command = view.command
        tool = tool_of(command)
        if args.tool and tool != args.tool:
            continue
        ran += 1
        status, output = run(command, program, source_dir, cwd, view.terminal)
        status, output, fault = without_tool_fault(command, status, output)
        want = normalise(view.expected, program, source_dir, tool)
        got = normalise(output, program, source_dir, tool)
        twice = shown_twice(got) if view.terminal else None
        if twice is not None:
            failed += 1
            print(f"FAILED: $ {command}\nit shows this line twice: {twice}")
        elif status != 0 or want != got:
            failed += 1
            print(f"FAILED: $ {command}\nexit status {status}")
            sys.stdout.writelines(difflib.unified_diff(
                [line + "\n" for line in want], [line + "\n" for line in got],
                "expected", "actual"))
        elif fault:
            print(f"ok: $ {command}\n  and then {fault.tool} says {fault.line!r} and exits "
                  f"{fault.status}: {fault.reason}")
        else:
            print(f"ok: $ {command}")
    if ran == 0:
        raise SystemExit(f"{args.file}: no transcript to run")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
