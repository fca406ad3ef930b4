#!/usr/bin/env python3
"""Every view of the lab run confined (lab/heapdemo_lab/confined.py), as a
learner's program will be: in the sandbox where one can be made, at a
terminal and into a pipe, from /, with the source tree and the program's
folder readable.  Each must still hold its transcript.

    PYTHONPATH=lab python3 tests/confined_views_test.py PROGRAM [SOURCE_DIR]

A view whose tool is not installed, or that cannot hold on this machine,
is skipped, with the reason on a line that begins with SKIP:.
"""

import concurrent.futures
import os
import re
import shlex
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
from heapdemo_lab import confined  # noqa: E402
import filter  # noqa: E402
import tool_faults  # noqa: E402
import views  # noqa: E402


def command_for(view, program, source_dir):
    """The view's command for PROGRAM, with the source tree's files that it
    names made absolute, as it runs from /."""
    command = view.command.replace(filter.PROGRAM, shlex.quote(program))

    def absolute(match):
        path = os.path.join(source_dir, match.group(0))
        return shlex.quote(path) if os.path.exists(path) else match.group(0)
    return re.sub(r"(?<![\w./-])(?:[\w.-]+/)+[\w.-]+", absolute, command)


def run_view(view, program, source_dir, terminal, sandbox):
    command = command_for(view, program, source_dir)
    env = dict(os.environ, LC_ALL="C")
    if terminal:
        env.setdefault("TERM", "xterm-256color")
    with tempfile.TemporaryDirectory(prefix="confined_views.") as work:
        def once():
            result = confined.run(["bash", "-o", "pipefail", "-c", command], cwd="/", env=env,
                                  terminal=terminal, sandbox=sandbox, scratch=work,
                                  readable=[source_dir, os.path.dirname(program)],
                                  writable=[work])
            output = result.output.decode("utf-8", "backslashreplace")
            return result, views.as_shown(output) if terminal else output
        result, output = once()
        if tool_faults.lldb_stopped_in_loader(views.tool_of(view.command), output):
            print(f"{view.name}: lldb reported its first stop in the dynamic loader, a race of "
                  f"its own: the view is run once more")
            result, output = once()
    return result, views.compare(view, result.status, output, program, source_dir)


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__.rsplit("\n\n", 2)[1])
    program = os.path.abspath(argv[1])
    source_dir = os.path.abspath(argv[2] if len(argv) == 3 else
                                 os.path.join(os.path.dirname(__file__), ".."))
    lab = os.path.join(source_dir, "lab")
    tools, entries = views.declared(os.path.join(lab, "views"))
    machine = os.uname().machine
    arch = {"x86_64": "amd64", "aarch64": "arm64"}.get(machine, machine)
    found = confined.probe()
    if not found.works:
        print(f"SKIP: the sandbox: none can be made here: {found.cause}; the views run "
              f"without it")
    runs = []
    for view in views.lab_views(lab, entries):
        tool = views.tool_of(view.command)
        if tool == filter.ITSELF:
            path = program
        elif tool == "heapdemo-doctor":
            path = os.path.join(os.path.dirname(program), tool)
        else:
            path = shutil.which(tool)
        if path is None or not os.path.exists(path):
            print(f"SKIP: {view.name}: {tool} is not installed")
        elif arch in view.not_on:
            print(f"SKIP: {view.name}: it cannot hold on {arch}: {view.not_on[arch]}")
        else:
            runs += [(view, terminal) for terminal in (True, False)]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(2, len(os.sched_getaffinity(0)) // 2)) as pool:
        futures = [pool.submit(run_view, view, program, source_dir, terminal, found.works)
                   for view, terminal in runs]
        for (view, terminal), future in zip(runs, futures):
            result, outcome = future.result()
            where = f"{view.name} {'at a terminal' if terminal else 'into a pipe'}" + (
                " in the sandbox" if found.works else "")
            timing = f"{result.seconds:.2f} s, {result.cpu:.2f} s of processor time"
            if outcome.holds and result.limit is None:
                print(f"ok: {where} ({timing})")
            else:
                failed += 1
                print(f"FAILED: {where} ({timing}): {result.message or ''} {outcome.why()}")
    print(f"{len(runs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
