"""Start one of heapdemo's exercises in a folder of your own, and check
your fix of it against every promise of heapdemo's.

    heapdemo-exercise list
    heapdemo-exercise start NN DIR
    heapdemo-exercise check [--json] DIR...
    heapdemo-exercise watch DIR
    heapdemo-exercise hint NN
    heapdemo-exercise reset DIR

What it prints and its exit status are given in heapdemo-exercise(1).
"""

import argparse
import contextlib
import json
import os
import shlex
import shutil
import sys
import time

from heapdemo_lab import confined, scratch, settings
from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import catalogue, check, folders, hints, progress, report
from heapdemo_lab.exercises import folder as in_folder, terms, watch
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
# The status of a watch ended by Ctrl-C, as a shell gives it.
INTERRUPTED = 130


def sheet():
    """The learner's sheet: each exercise's number with its line, in order."""
    return {name: exercise.sheet for name, exercise in KEY.EXERCISES.items()}


def list_exercises():
    done, colours = progress.done(), terms.Colours(sys.stdout)
    for number, line in sheet().items():
        mark = colours.word("done") if number in done else "    "
        print(f"{number}  {mark}  {line}")
    return 0


def as_typed(folder):
    """FOLDER as a word that the command line reads as a folder, not as an
    option, quoted for the shell."""
    return shlex.quote(os.path.join(".", folder) if folder.startswith("-") else folder)


def exercise_number(number):
    """NUMBER as the catalogue names the exercise, or a Failure."""
    if number.isdigit() and len(number) < 2:
        number = number.zfill(2)
    if number not in KEY.EXERCISES:
        raise Failure(f"no exercise {number}: {COMMAND} list gives them")
    return number


def exercise_source(number):
    with open(os.path.join(SOURCES, number, SOURCE), "rb") as f:
        return f.read()


def start(number, folder):
    number = exercise_number(number)
    text = exercise_source(number)
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, SOURCE)
    held = in_folder.recorded(folder)
    if held:
        also = "" if held == number else f"; give another folder for exercise {number}"
        raise Failure(f"{folder} holds exercise {held} already: it is left as it is; "
                      f"{COMMAND} reset {as_typed(folder)} puts exercise {held}'s source back "
                      f"there, and keeps yours beside it{also}")
    try:
        in_folder.create(target, text)
    except FileExistsError:
        raise Failure(f"{target} is already there: it is left as it is; "
                      f"give another folder") from None
    in_folder.record(folder, number)
    print(f"Exercise {number} is in {visible(target)}: {sheet()[number]}")
    print(f"Build it as heapdemo is built, in {visible(folder)}:")
    print("    " + report.building())
    print("When you have fixed it, this checks it against every promise of heapdemo's:")
    print(f"    {shlex.quote(COMMAND)} check {visible(as_typed(folder))}")
    print(f"It starts again from exercise {number}'s source with {shlex.quote(COMMAND)} reset "
          f"{visible(as_typed(folder))}, and {shlex.quote(COMMAND)} hint {number} gives a hint.")
    return 0


def reset(folder):
    number = in_folder.recorded(folder)
    if number is None or number not in KEY.EXERCISES:
        raise Failure(f"{folder} holds no exercise that {COMMAND} start put there "
                      f"({os.path.join(folder, in_folder.MARK)} names none): "
                      f"{COMMAND} start NN {as_typed(folder)} starts one")
    source = os.path.join(folder, SOURCE)
    kept = in_folder.reset(source, exercise_source(number))
    mine = f"; yours is kept as {visible(kept)}" if kept else "; yours was the same"
    print(f"Exercise {number}'s source is back in {visible(source)}{mine}")
    return 0


def hint(number):
    number = exercise_number(number)
    try:
        step = progress.next_hint(number, hints.STEPS)
    except progress.NoState as error:
        raise Failure(f"the hint reached cannot be kept: {error}") from None
    for line in hints.hint(number, step):
        print(line)
    if step == hints.STEPS:
        print("That is the last hint: the next one is this one again.")
    return 0


def not_own(held):
    """Why the folder that HELD (a folder.Held, or None for many) was read
    from is not this user's alone to run a program of without a sandbox;
    None where it is."""
    if held is None:
        return "more than one folder was given"
    if isinstance(held, folders.Checked):
        # Nothing of it will run.
        return None
    try:
        folder_owner = os.lstat(held.folder).st_uid
    except OSError as error:
        return f"{held.folder}: {error.strerror}"
    if held.owner != os.geteuid() or folder_owner != os.geteuid():
        return f"{visible(held.path)} is not this user's own"
    return None


def confinement(required, timeout, said=sys.stdout, alone=None):
    """How the learner's program is confined: within the limits, with the
    wall time TIMEOUT if given, and in a sandbox where one can be made.
    Where none can, REQUIRED makes that the check's end; so does a check
    of anything but ALONE, the one folder.Held of this user's own (None
    for many), since without a sandbox the program runs with this user's
    rights; otherwise that is SAID, and the check goes on with the limits
    alone.  Every check of this command shares its bound on the runs at
    once.  TIMEOUT moves the processor time's limit with the wall time's
    (Limits.with_wall)."""
    limits = confined.LIMITS
    if timeout is not None:
        limits = limits.with_wall(timeout)
    found = confined.probe()
    if not found.works:
        fix = f"; {found.fix}" if found.fix else ""
        if required:
            raise Failure(f"no sandbox can be made here: {visible(found.cause)}{fix}")
        why = not_own(alone)
        if why:
            raise Failure(f"no sandbox can be made here ({visible(found.cause)}), and without one a "
                          f"check runs a program only for one folder of this user's own: {why}; "
                          f"nothing was run{fix}")
        print(f"no sandbox here ({visible(found.cause)}): the program runs with the limits alone, "
              f"with this user's rights, as when you run it yourself{fix}", file=said,
              flush=True)
    return Confinement(limits, found.works, (), folders.slots())


def running_shown(names):
    """At a terminal, the views running, on a line of their own that the
    next one replaces; none, the line erased."""
    line = f"running: {', '.join(names)}" if names else ""
    columns = shutil.get_terminal_size().columns
    sys.stdout.write("\r\x1b[K" + line[:columns - 1])
    sys.stdout.flush()


def mark_done(checked):
    """A fixed exercise is done for the user whose source it is."""
    if checked.outcome != check.FIXED or not checked.exercise:
        return
    try:
        if checked.owner != os.geteuid():
            return
        progress.mark_done(checked.exercise)
    except (progress.NoState, OSError) as error:
        print(f"heapdemo-exercise: exercise {checked.exercise} is fixed, but cannot be marked "
              f"done: {visible(str(error))}", file=sys.stderr)


def no_source(folder):
    return f": {COMMAND} start NN {as_typed(folder)} puts an exercise there"


def check_one(folder, confine, out, held=None):
    """FOLDER checked, with every view said to OUT, a Writer: its Checked.
    HELD, if given, is what it holds, read already."""
    held = held or folders.source_of(folder, no_source(folder))
    if isinstance(held, folders.Checked):
        return held
    out.line(f"building {visible(held.path)} as heapdemo is built: {report.building()}")
    out.flush()
    # At a terminal, which views run while they run.
    shown = running_shown if sys.stdout.isatty() else None
    checked = folders.check_source(held, confine, shown)
    if shown:
        shown([])
    if checked.verdict:
        report.detail(checked, out)
    mark_done(checked)
    return checked


def check_folders(names, sandbox=False, timeout=None, as_json=False):
    out = report.Writer(sys.stdout)
    said = sys.stderr if as_json else sys.stdout
    if len(names) == 1 and not as_json:
        # A folder that holds nothing to check is said before any word of
        # how a check would run.
        held = folders.source_of(names[0], no_source(names[0]))
        if isinstance(held, folders.Checked):
            raise Failure(f"{folders.NOT_CHECKED}: {held.error}")
        checked = check_one(names[0], confinement(sandbox, timeout, said, held), out, held)
        if checked.outcome == folders.NOT_CHECKED:
            raise Failure(f"{folders.NOT_CHECKED}: {checked.error}")
        return checked.status
    # What would stop every folder's check is said once.
    check.surroundings()
    alone = folders.source_of(names[0]) if len(names) == 1 else None
    confine = confinement(sandbox, timeout, said, alone)
    # The tools keep their files in a home: one for every check.
    with contextlib.ExitStack() as made:
        if not os.environ.get("HOME"):
            os.environ["HOME"] = made.enter_context(scratch.folder("heapdemo-exercise."))
        if not as_json:
            out.line("Each folder's exercise and what its check came to, with the views that "
                     f"differ from heapdemo's. {terms.VIEWS}")
        width = max(len(visible(name)) for name in names)
        checked = []
        for one in folders.check_all(names, confine):
            checked.append(one)
            mark_done(one)
            if not as_json:
                report.line(one, width, out)
                out.flush()
    if as_json:
        json.dump(report.document(checked), sys.stdout, indent=1)
        print()
    else:
        out.line(report.summary(checked))
    return folders.STATUS[folders.worst(one.outcome for one in checked)]


def watch_folder(folder, sandbox=False, timeout=None):
    held = folders.source_of(folder, no_source(folder))
    if isinstance(held, folders.Checked):
        raise Failure(f"{folders.NOT_CHECKED}: {held.error}")
    source = held.path
    confine = confinement(sandbox, timeout, alone=held)
    out = report.Writer(sys.stdout)
    shown = visible(source)
    waiting = f"watching {shown}: each save checks it again; Ctrl-C ends the watch"

    def checked(saved):
        at = time.strftime("%H:%M:%S", time.localtime(saved))
        out.line(out.colours(f"--- {shown} as saved at {at}", terms.BOLD))
        one = check_one(folder, confine, out)
        if one.outcome == folders.NOT_CHECKED:
            out.line(f"{out.word(folders.NOT_CHECKED)}: {visible(one.error)}")
        out.line(waiting)
        out.flush()

    def gone():
        out.line(f"{shown} is gone: watching for it to come back; Ctrl-C ends the watch")
        out.flush()

    try:
        watch.watch(source, checked, gone)
    except KeyboardInterrupt:
        print(f"\nstopped watching {shown}", flush=True)
        return INTERRUPTED


def positive(text):
    value = float(text)
    if value <= 0:
        raise ValueError(text)
    return value


class Parser(argparse.ArgumentParser):
    """The command line's parser, whose errors quote the words as printed."""

    def error(self, message):
        super().error(visible(message))


def main():
    # A folder whose name begins with - comes after --: check -- -x.
    parser = Parser(description=" ".join(__doc__.split("\n\n")[0].split()))
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("list", help="each exercise with its line of the learner's sheet, "
                                     "and which are done")
    begin = commands.add_parser("start", help="copy exercise NN's source into DIR")
    begin.add_argument("number", metavar="NN")
    begin.add_argument("folder", metavar="DIR")
    checking = commands.add_parser("check", help="build each DIR's source and run the views")
    checking.add_argument("folders", metavar="DIR", nargs="+")
    checking.add_argument("--json", action="store_true",
                          help="say it as one JSON document on standard output")
    watching = commands.add_parser("watch", help="check DIR's source each time it is saved")
    watching.add_argument("folder", metavar="DIR")
    for command in (checking, watching):
        command.add_argument("--sandbox", action="store_true",
                             help="fail where no sandbox can be made for the program")
        command.add_argument("--timeout", type=positive, metavar="SECONDS",
                             help="the wall time each run of the program may take (default "
                                  f"{confined.LIMITS.wall:g}), and in proportion its processor "
                                  f"time (default {confined.LIMITS.cpu:g})")
    hinting = commands.add_parser("hint", help="the next hint for exercise NN")
    hinting.add_argument("number", metavar="NN")
    resetting = commands.add_parser("reset", help="put DIR's exercise's source back, and keep "
                                                  "yours beside it")
    resetting.add_argument("folder", metavar="DIR")
    args = parser.parse_args()
    try:
        if args.command == "list":
            status = list_exercises()
        elif args.command == "start":
            status = start(args.number, args.folder)
        elif args.command == "hint":
            status = hint(args.number)
        elif args.command == "reset":
            status = reset(args.folder)
        elif args.command == "watch":
            with confined.stopping():
                status = watch_folder(args.folder, args.sandbox, args.timeout)
        else:
            with confined.stopping():
                status = check_folders(args.folders, args.sandbox, args.timeout, args.json)
    except Failure as error:
        print(f"heapdemo-exercise: {visible(str(error))}", file=sys.stderr)
        return 2
    except OSError as error:
        # A write to standard output is told where the command ends.
        if error.filename is None:
            raise
        # As the shell's tools say it: the file, then why.
        where = f"{error.filename}: "
        print(f"heapdemo-exercise: {visible(where)}{error.strerror or error}", file=sys.stderr)
        return 2
    return status
