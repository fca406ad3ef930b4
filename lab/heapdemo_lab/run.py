"""Running a view's command as a learner types it, or, for a learner's
program, confined."""

import contextlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from heapdemo_lab import confined, filter, tool_faults
from heapdemo_lab.terminal import TIMEOUT, as_shown, at_terminal, stop
from heapdemo_lab.transcript import tool_of


class Confinement:
    """How the runs of a learner's program are confined: their Limits,
    whether in a sandbox, the folders they may read there, and what bounds
    how many run at once (a semaphore that every run holds, or None)."""

    def __init__(self, limits, sandbox, readable, slots=None):
        self.limits, self.sandbox, self.readable = limits, sandbox, tuple(readable)
        self.slots = slots

    def reading(self, folder):
        return Confinement(self.limits, self.sandbox, self.readable + (folder,), self.slots)


class OverLimit(Exception):
    """A confined run passed a limit, and was stopped: its one line, and
    the limit's name in confined.Limits."""

    def __init__(self, message, limit=None):
        super().__init__(message)
        self.limit = limit


def run(command, program, source_dir, cwd, terminal=True, env=None, confine=None):
    """Run a view's command for PROGRAM in CWD, as a learner types it: at a
    terminal of 80 columns, where the program's stream is line-buffered and
    the tools' messages come in the order they were written; or, without
    TERMINAL, into a pipe.  Its exit status (of every command of a
    pipeline), and what was shown.  A run that meets lldb's race in the
    loader is run once more, and says so on standard error.  Given a
    Confinement, it runs confined, in a folder of its own, and raises
    OverLimit where it passes a limit."""
    tool = tool_of(command)
    if tool_faults.needs_path_without_space(tool, program):
        with tempfile.TemporaryDirectory(prefix="heapdemo-program.") as folder:
            copy = os.path.join(folder, os.path.basename(program))
            shutil.copy2(program, copy)
            status, output = run_once(command, copy, source_dir, cwd, terminal, env,
                                      confine and confine.reading(folder))
        return status, output.replace(copy, program)
    status, output = run_once(command, program, source_dir, cwd, terminal, env, confine)
    if tool_faults.lldb_stopped_in_loader(tool, output):
        print("views: lldb reported its first stop in the dynamic loader, a race of its "
              "own: the view is run once more", file=sys.stderr)
        status, output = run_once(command, program, source_dir, cwd, terminal, env, confine)
    return status, output


def run_confined(argv, confine, terminal=False, env=None, writable=()):
    """ARGV run confined: its exit status, and what it wrote, as bytes."""
    result = confined_result(argv, confine, terminal=terminal, env=env, writable=writable)
    return result.status, result.output


def confined_result(argv, confine, **options):
    """ARGV run confined, with confined.run's OPTIONS (env, the variables
    it needs, beyond the few that every run has): its Result."""
    with confine.slots or contextlib.nullcontext():
        result = confined.run(argv, limits=confine.limits, sandbox=confine.sandbox,
                              readable=confine.readable, **options)
    if result.limit:
        raise OverLimit(result.message, result.limit)
    return result


# The program as a view names it, or a file of the source tree by its path
# from the tree's top.
PLACE = re.compile(re.escape(filter.PROGRAM) + r"(?![\w./-])|(?<![\w./-])(?:[\w.-]+/)+[\w.-]+")
SAFE = re.compile(r"[\w@%+=:,./-]+")


def quoted(path, quote):
    """PATH written where a shell's quote QUOTE is open (None, ' or "), so
    that the shell hands it over as one word.  Within single quotes it is
    one word of the tool's own command line (lldb's -o), in double quotes
    if it needs any."""
    if quote is None:
        return shlex.quote(path)
    if quote == '"':
        return re.sub(r'([$`"\\])', r"\\\1", path)
    if SAFE.fullmatch(path):
        return path
    if "'" in path or '"' in path:
        raise SystemExit(f"views: {path!r} cannot be named inside a quoted argument")
    return f'"{path}"'


def placed(command, program, source_dir):
    """COMMAND with the program under test for the one the view names, and,
    given SOURCE_DIR, the tree's files it names by their full path, each
    quoted as the shell reads it where it stands."""
    out, quote, at, i = [], None, 0, 0
    for match in PLACE.finditer(command):
        # The shell's quote open where the match starts.
        while i < match.start():
            char = command[i]
            if quote != "'" and char == "\\":
                i += 1
            elif quote is None and char in "'\"":
                quote = char
            elif char == quote:
                quote = None
            i += 1
        if i > match.start():
            continue
        word = match.group(0)
        if word == filter.PROGRAM:
            path = program
        elif source_dir and os.path.exists(os.path.join(source_dir, word)):
            path = os.path.join(source_dir, word)
        else:
            continue
        out.append(command[at:match.start()] + quoted(path, quote))
        at = match.end()
    return "".join(out) + command[at:]


def run_once(command, program, source_dir, cwd, terminal, env, confine=None):
    # Files of the source tree that the command names, such as a debugger
    # script, are found from anywhere.
    command = placed(command, program, source_dir if cwd != source_dir or confine else None)
    argv = ["bash", "-o", "pipefail", "-c", command]
    # Confined, the run is given these variables alone; as the learner
    # types it, the learner's own as well.
    env = dict(LC_ALL="C", **(env or {}))
    if terminal and (confine or not os.environ.get("TERM")):
        env.setdefault("TERM", "xterm-256color")
    if confine:
        status, output = run_confined(argv, confine, terminal, env)
        text = output.decode("utf-8", "backslashreplace")
        return status, as_shown(text) if terminal else text
    env = dict(os.environ, **env)
    if terminal:
        status, output = at_terminal(argv, cwd, env)
        return status, as_shown(output.decode("utf-8", "backslashreplace"))
    with subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True) as child:
        try:
            output, _ = child.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            stop(child)
            raise
    return child.returncode, output.decode("utf-8", "backslashreplace")
