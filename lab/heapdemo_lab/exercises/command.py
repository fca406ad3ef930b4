"""Start one of heapdemo's exercises in a folder of your own, and check
your fix of it against every promise of heapdemo's.

    heapdemo-exercise list
    heapdemo-exercise start NN DIR
    heapdemo-exercise check DIR

What it prints and its exit status are given in heapdemo-exercise(1).
"""

import argparse
import dataclasses
import os
import shlex
import shutil
import sys

from heapdemo_lab import confined, settings
from heapdemo_lab.exercises import build, catalogue, check
from heapdemo_lab.run import Confinement

KEY = catalogue.default()

# What the build or the package decided: how this command is typed, for
# what it tells the learner to type next; and the exercises' sources,
# NN/heapdemo.cpp.
FOUND = settings.load()
COMMAND = FOUND.command
SOURCES = FOUND.exercise_sources
SOURCE = check.SOURCE
Failure = check.Failure


def sheet():
    """The learner's sheet: each exercise's number with its line, in order."""
    return {name: exercise.sheet for name, exercise in KEY.EXERCISES.items()}


def list_exercises():
    for number, line in sheet().items():
        print(f"{number}  {line}")
    return 0


def as_typed(folder):
    """FOLDER as a word that the command line reads as a folder, not as an
    option, quoted for the shell."""
    return shlex.quote(os.path.join(".", folder) if folder.startswith("-") else folder)


def start(number, folder):
    rows = sheet()
    if number.isdigit() and len(number) < 2:
        number = number.zfill(2)
    if number not in rows:
        raise Failure(f"no exercise {number}: {COMMAND} list gives them")
    with open(os.path.join(SOURCES, number, SOURCE), "rb") as f:
        text = f.read()
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, SOURCE)
    try:
        # Never over a learner's work, nor through a link in its place.
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    except FileExistsError:
        raise Failure(f"{target} is already there: it is left as it is; "
                      f"give another folder") from None
    with os.fdopen(fd, "wb") as f:
        f.write(text)
    print(f"Exercise {number} is in {target}: {rows[number]}")
    print(f"Build it as heapdemo is built, in {folder}:")
    print("    " + shlex.join(build.command(build.COMPILER, SOURCE, "heapdemo")))
    print("When you have fixed it, this checks it against every promise of heapdemo's:")
    print(f"    {shlex.quote(COMMAND)} check {as_typed(folder)}")
    return 0


def confinement(required, timeout):
    """How the learner's program is confined: within the limits, with the
    wall time TIMEOUT if given, and in a sandbox where one can be made;
    where none can, REQUIRED makes that the check's end, and otherwise it
    is said, and the check goes on with the limits alone."""
    limits = confined.LIMITS
    if timeout is not None:
        limits = dataclasses.replace(limits, wall=timeout)
    found = confined.probe()
    if not found.works:
        fix = f"; {found.fix}" if found.fix else ""
        if required:
            raise Failure(f"no sandbox can be made here: {found.cause}{fix}")
        print(f"no sandbox here ({found.cause}): the program runs with the limits alone"
              f"{fix}", flush=True)
    return Confinement(limits, found.works, ())


def running_shown(names):
    """At a terminal, the views running, on a line of their own that the
    next one replaces; none, the line erased."""
    line = f"running: {', '.join(names)}" if names else ""
    columns = shutil.get_terminal_size().columns
    sys.stdout.write("\r\x1b[K" + line[:columns - 1])
    sys.stdout.flush()


def check_folder(folder, sandbox=False, timeout=None):
    try:
        source = check.source_in(folder)
    except Failure as error:
        raise Failure(f"{error}: {COMMAND} start NN {as_typed(folder)} puts an exercise "
                      f"there") from None
    print(f"building {source} as heapdemo is built: "
          + shlex.join(build.command(build.COMPILER, SOURCE, "heapdemo")), flush=True)
    found = check.check(source, confinement(sandbox, timeout),
                        progress=running_shown if sys.stdout.isatty() else None)
    if sys.stdout.isatty():
        running_shown([])
    if found.outcome == check.DOES_NOT_BUILD:
        print("differs: it does not build:")
        print(found.said.rstrip("\n"))
        print(f"not fixed: {source} does not build as heapdemo is built")
        return 1
    if found.said:
        print(found.said.rstrip("\n"))
    for name, held, why in found.results:
        print(f"holds: {name}" if held else f"differs: {name}: {why}")
    for view, why in found.notes:
        print(f"not run: {view}: {why}")
    if found.outcome == check.NOT_FIXED:
        print(f"not fixed: {len(found.differs)} of {len(found.results)} views differ from "
              f"heapdemo's: " + "; ".join(found.differs))
        return 1
    ran = [KEY.VIEWS[name] for name in found.sanitizers]
    print(f"fixed: {source} keeps every promise of heapdemo's in {len(found.results)} views "
          f"(sanitizers run: {', '.join(ran) or 'none'})")
    return 0
def positive(text):
    value = float(text)
    if value <= 0:
        raise ValueError(text)
    return value


def main():
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("list", help="each exercise with its line of the learner's sheet")
    begin = commands.add_parser("start", help="copy exercise NN's source into DIR")
    begin.add_argument("number", metavar="NN")
    begin.add_argument("folder", metavar="DIR")
    checking = commands.add_parser("check", help="build DIR's source and run the views")
    checking.add_argument("folder", metavar="DIR")
    checking.add_argument("--sandbox", action="store_true",
                          help="fail where no sandbox can be made for the program")
    checking.add_argument("--timeout", type=positive, metavar="SECONDS",
                          help="the wall time each run of the program may take (default "
                               f"{confined.LIMITS.wall:g})")
    args = parser.parse_args()
    try:
        if args.command == "list":
            status = list_exercises()
        elif args.command == "start":
            status = start(args.number, args.folder)
        else:
            with confined.stopping():
                status = check_folder(args.folder, args.sandbox, args.timeout)
    except Failure as error:
        print(f"heapdemo-exercise: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        # A write to standard output is told where the command ends.
        if error.filename is None:
            raise
        # As the shell's tools say it: the file, then why.
        where = f"{error.filename}: "
        print(f"heapdemo-exercise: {where}{error.strerror or error}", file=sys.stderr)
        return 2
    return status

