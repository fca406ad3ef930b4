"""The views: the list that declares them (lab/views), the transcripts that
hold them, running a view's command as a learner types it, and comparing
what it printed with its transcript.

A transcript holds a command line, written `$ command`, and the output it
must print (standard output and standard error together, as a terminal
shows them); lines starting with `#` above the command say what to notice.
A line of the output that ends with "  # promise" carries what the view
exists to show: it must survive the filter unchanged, and the tool must
print it itself, with only the places (paths, process ids, addresses and
spacing) told apart.  Commands name the program as ./build/default/heapdemo,
relative to the source tree; the program under test stands in for it.

A Markdown file holds one transcript in each ```console block, titled by the
heading above it.  A block below the line "<!-- view: NAME -->" shows the
lab's view NAME as a learner sees it: it must say what that view says.

    python3 views.py tools RELATION   the packages of the tools so related
    python3 views.py cmake            the list, as CMake reads it
"""

import difflib
import errno
import fcntl
import os
import re
import select
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import filter  # noqa: E402
import tool_faults  # noqa: E402

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "views")

# How heapdemo's package stands to a tool: it recommends it, only suggests
# it, needs nothing for it (every system has it), or it is its own.
RELATIONS = ("recommends", "suggests", "essential", "itself")
# How a tool runs the program: under ptrace, to trace it, or to stop it
# and read it, as a debugger; or neither.
KINDS = ("tracer", "debugger", "-")


class Tool:
    """A tool that views run: the Debian package that brings it, how
    heapdemo's package stands to it, and how it runs the program."""

    def __init__(self, name, package, relation, kind):
        self.name, self.package, self.relation, self.kind = name, package, relation, kind
        self.optional = relation == "suggests"
        self.ptrace = kind in ("tracer", "debugger")


class Entry:
    """A declared view: its transcript's name in the lab, its tool, the
    labels of its test, and the architectures where it cannot hold, each
    with the reason."""

    def __init__(self, name, tool, labels):
        self.name, self.tool, self.labels, self.not_on = name, tool, labels, {}


def declared(path=LIST):
    """The tools and the views that the list at PATH declares: a dict of
    Tool by name, and the Entry of each view, in order."""
    tools, entries = {}, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if (fields[0] == "tool" and len(fields) == 5 and fields[3] in RELATIONS
                    and fields[4] in KINDS):
                tools[fields[1]] = Tool(*fields[1:])
            elif fields[0] == "view" and len(fields) == 4 and fields[1] not in entries:
                labels = [] if fields[3] == "-" else fields[3].split(",")
                entries[fields[1]] = Entry(fields[1], fields[2], labels)
            elif fields[0] == "skip" and len(fields) > 3 and fields[1] in entries:
                entries[fields[1]].not_on[fields[2]] = " ".join(fields[3:])
            else:
                raise SystemExit(f"{path}:{number}: neither a tool, a view nor a view's "
                                 f"skip: {line.strip()!r}")
    for entry in entries.values():
        if entry.tool not in tools:
            raise SystemExit(f"{path}: {entry.name}: its tool {entry.tool} is not declared")
    return tools, list(entries.values())


class View:
    """A transcript: its name, its title, its command, the output it must
    print, which of its lines carry its promise (by index), and, for a
    guide's block, the lab's view it shows."""

    def __init__(self, name, title, command, expected, promise_at, shows=None):
        self.name, self.title, self.command = name, title, command
        self.expected, self.promise_at, self.shows = expected, promise_at, shows
        self.not_on = {}

    def promises(self, program, source_dir, machine=None):
        """The lines that carry the view's promise, with only the places
        replaced, and one space for many."""
        lines = filter.as_printed(self.expected, program, source_dir, tool_of(self.command),
                                  machine)
        return [lines[i] for i in self.promise_at]


PROMISE = re.compile(r"  # promise$")
SHOWS = re.compile(r"^<!-- view: ([\w.-]+) -->$")


def transcripts(path):
    """Yield a View for each transcript in the file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith(".md"):
        title, shows, found = None, None, []
        for match in re.finditer(r"^#+ ([^\n]*)$|^(<!-- view: [^\n]* -->)$|^```console\n(.*?)^```$",
                                 text, re.S | re.M):
            if match.group(1) is not None:
                title = match.group(1)
            elif match.group(2) is not None:
                shows = SHOWS.match(match.group(2)).group(1)
            else:
                found.append((title, title, match.group(3), shows))
                shows = None
    else:
        name = os.path.basename(path)
        found = [(name, None, text, None)]
    for name, title, block, shows in found:
        while block.startswith("#"):
            block = block.partition("\n")[2]
        first, _, rest = block.partition("\n")
        if not first.startswith("$ "):
            raise SystemExit(f"{path}: a transcript starts with '$ command': {first!r}")
        lines, promise_at = [], []
        for line in rest.splitlines():
            if PROMISE.search(line):
                line = PROMISE.sub("", line)
                promise_at.append(len(lines))
            lines.append(line)
        yield View(name, title, first[2:], "".join(line + "\n" for line in lines), promise_at,
                   shows)


def lab_views(lab_dir, entries):
    """The View of each declared view, with where it cannot hold."""
    found = []
    for entry in entries:
        (view,) = transcripts(os.path.join(lab_dir, entry.name))
        view.not_on = entry.not_on
        found.append(view)
    return found


def tool_of(command):
    """The tool a command starts: its first word after any variables set
    for it, or the program itself."""
    words = shlex.split(command)
    first = next(word for word in words if not re.match(r"\w+=", word))
    return filter.ITSELF if first == filter.PROGRAM else os.path.basename(first)


def run(command, program, source_dir, cwd, terminal=True, env=None):
    """Run a view's command for PROGRAM in CWD, as a learner types it: at a
    terminal of 80 columns, where the program's stream is line-buffered and
    the tools' messages come in the order they were written; or, without
    TERMINAL, into a pipe.  Its exit status (of every command of a
    pipeline), and what was shown.  A run that meets lldb's race in the
    loader is run once more, and says so on standard error."""
    status, output = run_once(command, program, source_dir, cwd, terminal, env)
    if tool_faults.lldb_stopped_in_loader(tool_of(command), output):
        print("views: lldb reported its first stop in the dynamic loader, a race of its "
              "own: the view is run once more", file=sys.stderr)
        status, output = run_once(command, program, source_dir, cwd, terminal, env)
    return status, output


def run_once(command, program, source_dir, cwd, terminal, env):
    command = command.replace(filter.PROGRAM, shlex.quote(program))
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
        env.setdefault("TERM", "xterm-256color")
        status, output = at_terminal(argv, cwd, env)
        return status, as_shown(output.decode("utf-8", "backslashreplace"))
    result = subprocess.run(argv, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return result.returncode, result.stdout.decode("utf-8", "backslashreplace")


# Seconds a view may take: under an emulated processor, with others
# beside it, one has been seen to take more than two minutes.
TIMEOUT = 600


def at_terminal(argv, cwd, env):
    """Run ARGV with a terminal of 80 columns and 24 rows for its standard
    input, output and error, as its controlling terminal: its exit status,
    as a shell tells it, and all that it wrote there."""
    main, side = os.openpty()
    fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    try:
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=side, stdout=side, stderr=side,
                                 start_new_session=True,
                                 preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    finally:
        os.close(side)
    output, deadline = [], time.monotonic() + TIMEOUT
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([main], [], [], left)[0]:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
                raise subprocess.TimeoutExpired(argv, TIMEOUT, b"".join(output))
            try:
                chunk = os.read(main, 65536)
            except OSError as error:
                # The last writer has closed the terminal.
                if error.errno != errno.EIO:
                    raise
                break
            if not chunk:
                break
            output.append(chunk)
    finally:
        os.close(main)
    # As a shell tells it: 128 and the signal's number for a process
    # killed by a signal.
    status = child.wait()
    return 128 - status if status < 0 else status, b"".join(output)


# What a tool draws elsewhere on the screen and then returns from, the
# cursor saved and restored around it: a status line on the bottom row.
ELSEWHERE = re.compile(r"\x1b7.*?\x1b8", re.S)
# lldb's report of a long step (reading a library's debugging information),
# drawn faint over the line it is on and then erased; under a slow
# processor lldb may write its next line over it before the erase, where
# a terminal still shows the report's end.
PROGRESS = re.compile(r"\r\x1b\[2m[^\x1b\r\n]*\x1b\[0m\x1b\[K\r")
# A terminal's control sequences (CSI: colours, styles, the cursor's moves;
# OSC: titles; keypad modes), a line's end, a carriage return, or text.
TOKEN = re.compile(r"\x1b\[([0-?]*)[ -/]*([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[=>]"
                   r"|(\n)|(\r)|([^\x1b\n\r]+|\x1b)")


def as_shown(output):
    """What a terminal shows of what was written to it, in the lines that
    scroll: colours are not text, a status line drawn elsewhere or a
    progress report is not in them, a carriage return goes back to the
    start of the line, where what follows is written over what was there,
    a line may be erased from the cursor on or whole, and the cursor may
    go up."""
    lines, row, column = [[]], 0, 0
    for match in TOKEN.finditer(PROGRESS.sub("\r", ELSEWHERE.sub("", output))):
        parameter, command, newline, carriage_return, text = match.groups()
        if newline:
            row, column = row + 1, 0
            lines.extend([] for _ in range(row + 1 - len(lines)))
        elif carriage_return:
            column = 0
        elif command == "A":
            row = max(0, row - int(parameter or 1))
        elif command == "K":
            # Erased from the cursor to the end, from the start to the
            # cursor, or whole.
            line = lines[row]
            if parameter in ("", "0"):
                del line[column:]
            elif parameter == "1":
                line[:column + 1] = " " * min(len(line), column + 1)
            else:
                line.clear()
        elif text:
            line = lines[row]
            line.extend(" " * (column - len(line)))
            line[column:column + len(text)] = text
            column += len(text)
    return "\n".join("".join(line) for line in lines)


def shown_twice(lines):
    """The first line that a terminal shows twice in a row, as two writers
    print the same line: the same words, told apart only by a leading line
    number that one of them gives, or by the spacing; or None.  A line that
    one writer prints twice, such as a statement written twice, or two
    lines numbered apart, are no such line."""
    def number_and_words(line):
        numbered = re.match(r"\s*(\d+)\s", line)
        rest = line[numbered.end():] if numbered else line
        return numbered and numbered.group(1), " ".join(rest.split())
    for first, second in zip(lines, lines[1:]):
        (one, words), (other, words_again) = number_and_words(first), number_and_words(second)
        if (first != second and words and words == words_again
                and not (one and other and one != other)):
            return second
    return None


class Outcome:
    """A view's run against its transcript: how it ended, the tool's own
    fault if it had one, both sides through the filter, and what else
    fails it: a promise that the filter or the tool lost, a line shown
    twice."""

    def __init__(self, status, fault, want, got, lost, twice):
        self.status, self.fault, self.want, self.got = status, fault, want, got
        self.lost, self.twice = lost, twice

    @property
    def holds(self):
        return self.status == 0 and self.want == self.got and not self.lost and not self.twice

    def why(self, expected="expected", actual="actual"):
        """What differs: a line of the exit status, the promises lost and the
        line shown twice, then a diff."""
        words = [f"exit status {self.status}"]
        words += [f"{where}: {line}" for where, line in self.lost]
        if self.twice is not None:
            words.append(f"it shows this line twice: {self.twice}")
        diff = difflib.unified_diff([line + "\n" for line in self.want],
                                    [line + "\n" for line in self.got], expected, actual)
        return "; ".join(words) + "\n" + "".join(diff)


def compare(view, status, output, program, source_dir, machine=None, promises=None):
    """The Outcome of a run of VIEW that ended with STATUS and printed
    OUTPUT.  Each promise (the view's own, or PROMISES) must be kept by
    the filter, and be a line that the tool printed, with only the places
    replaced."""
    tool = tool_of(view.command)
    status, output, fault = tool_faults.without_tool_fault(tool, status, output)
    want = filter.normalise(view.expected, program, source_dir, tool, machine)
    got = filter.normalise(output, program, source_dir, tool, machine)
    if promises is None:
        promises = view.promises(program, source_dir, machine)
    kept = {" ".join(line.split()) for line in want}
    printed = set(filter.as_printed(output, program, source_dir, tool, machine))
    lost = []
    for promise in promises:
        if promise not in kept:
            lost.append(("a promise that the filter does not keep", promise))
        elif promise not in printed:
            lost.append(("a promise that the tool did not print", promise))
    return Outcome(status, fault, want, got, lost, shown_twice(got))


def main(argv):
    tools, entries = declared()
    if argv[1:2] == ["tools"] and len(argv) == 3:
        for package in sorted({tool.package for tool in tools.values() if tool.relation == argv[2]}):
            print(package)
    elif argv[1:] == ["cmake"]:
        # One item a line, fields between semicolons.
        for tool in tools.values():
            print(f"tool|{tool.name}|{tool.package}|{tool.relation}")
        for entry in entries:
            name = re.sub(r"\.t$", "", entry.name)
            print(f"view|{name}|{entry.name}|{entry.tool}|{','.join(entry.labels) or '-'}|"
                  f"{','.join(sorted(entry.not_on)) or '-'}")
    else:
        raise SystemExit(__doc__.rsplit("\n\n", 1)[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
