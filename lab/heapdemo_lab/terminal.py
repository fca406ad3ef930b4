"""The terminal a view runs at, and what it shows of what was written
to it."""

import errno
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import termios
import time

# Seconds a view may take: under an emulated processor, with others
# beside it, one has been seen to take more than two minutes.
TIMEOUT = 600
# Seconds a tool that is not a view may take: a compiler, or a tool that
# a picture is drawn from.
TOOL_TIMEOUT = 300
# The terminal a view runs at, rows and columns, as a learner's commonly is.
SIZE = (24, 80)


def at_terminal(argv, cwd, env):
    """Run ARGV with a terminal of 80 columns and 24 rows for its standard
    input, output and error, as its controlling terminal: its exit status,
    as a shell tells it, and all that it wrote there."""
    main, side = os.openpty()
    try:
        fcntl.ioctl(side, termios.TIOCSWINSZ, struct.pack("HHHH", *SIZE, 0, 0))
        # setsid makes the terminal its session's own, in the child, where
        # no Python code runs: this may be called from many threads.
        child = subprocess.Popen(["setsid", "--ctty", *argv], cwd=cwd, env=env, stdin=side,
                                 stdout=side, stderr=side)
    except BaseException:
        os.close(main)
        raise
    finally:
        os.close(side)
    output, deadline = [], time.monotonic() + TIMEOUT
    try:
        while True:
            chunk = read_some(main, deadline - time.monotonic())
            if chunk is None:
                stop(child)
                raise subprocess.TimeoutExpired(argv, TIMEOUT, b"".join(output))
            if not chunk:
                break
            output.append(chunk)
    finally:
        os.close(main)
    # As a shell tells it: 128 and the signal's number for a process
    # killed by a signal.
    status = child.wait()
    return 128 - status if status < 0 else status, b"".join(output)


def read_some(main, seconds):
    """What the other side of the terminal whose master is MAIN wrote
    within SECONDS: b"" once its last writer has closed it, None where
    nothing came in time."""
    if seconds <= 0 or not select.select([main], [], [], seconds)[0]:
        return None
    try:
        return os.read(main, 65536)
    except OSError as error:
        # The last writer has closed the terminal.
        if error.errno != errno.EIO:
            raise
        return b""


def stop(child):
    """End CHILD and what it started in its process group."""
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        # Not yet the leader of a group of its own.
        child.kill()
    child.wait()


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
