"""Running a view's command as a learner types it."""

import os
import re
import shlex
import subprocess
import sys

from heapdemo_lab import filter, tool_faults
from heapdemo_lab.terminal import TIMEOUT, as_shown, at_terminal
from heapdemo_lab.transcript import tool_of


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
