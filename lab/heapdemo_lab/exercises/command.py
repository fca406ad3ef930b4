"""Start one of heapdemo's exercises in a folder of your own, and check
your fix of it against every promise of heapdemo's.

    heapdemo-exercise list
    heapdemo-exercise next
    heapdemo-exercise start NN DIR
    heapdemo-exercise check [--json | --csv] [--junit FILE] [--html FILE] DIR...
    heapdemo-exercise watch DIR
    heapdemo-exercise hint NN
    heapdemo-exercise reset DIR
    heapdemo-exercise diff DIR
    heapdemo-exercise solution NN

What it prints and its exit status are given in heapdemo-exercise(1).

Each subcommand is a module of its own, command_NAME.py, whose run()
does it.
"""

import argparse
import sys

from heapdemo_lab import confined
from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import (command_check, command_diff, command_hint, command_list,
                                    command_next, command_reset, command_solution, command_start,
                                    command_watch)
from heapdemo_lab.exercises.named import Failure, command_name, folder_named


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
    commands.add_parser("next", help="the first exercise not done, and how to start it")
    begin = commands.add_parser("start", help="copy exercise NN's source into DIR")
    begin.add_argument("number", metavar="NN")
    begin.add_argument("folder", metavar="DIR")
    checking = commands.add_parser("check", help="build each DIR's source and run the views")
    checking.add_argument("folders", metavar="DIR", nargs="+")
    form = checking.add_mutually_exclusive_group()
    form.add_argument("--json", action="store_const", const="json", dest="form",
                      help="say it as one JSON document on standard output")
    form.add_argument("--csv", action="store_const", const="csv", dest="form",
                      help="say it as CSV on standard output: a header, then a row a folder")
    checking.add_argument("--junit", metavar="FILE",
                          help="write it into FILE too, as JUnit XML: a testsuite a folder, "
                               "a testcase a view")
    checking.add_argument("--html", metavar="FILE",
                          help="write it into FILE too, as one HTML page: a row a folder, "
                               "a column a view")
    watching = commands.add_parser("watch", help="check DIR's source each time it is saved",
                                   usage="%(prog)s [-h] [--sandbox] [--timeout SECONDS] DIR")
    # More than one is said in a sentence of its own, below.
    watching.add_argument("folder", metavar="DIR", nargs="+")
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
    differing = commands.add_parser("diff", help="your change: DIR's source against its "
                                                 "exercise's")
    differing.add_argument("folder", metavar="DIR")
    solving = commands.add_parser("solution", help="exercise NN's fault and its mend, once "
                                                   "it is done")
    solving.add_argument("number", metavar="NN")
    args = parser.parse_args()
    try:
        for name in ([args.folder] if isinstance(getattr(args, "folder", None), str)
                     else getattr(args, "folder", None) or getattr(args, "folders", [])):
            folder_named(name)
        if args.command == "list":
            status = command_list.run()
        elif args.command == "next":
            status = command_next.run()
        elif args.command == "start":
            status = command_start.run(args.number, args.folder)
        elif args.command == "hint":
            status = command_hint.run(args.number)
        elif args.command == "reset":
            status = command_reset.run(args.folder)
        elif args.command == "diff":
            status = command_diff.run(args.folder)
        elif args.command == "solution":
            status = command_solution.run(args.number)
        elif args.command == "watch":
            if len(args.folder) > 1:
                raise Failure(f"watch takes one folder, and {len(args.folder)} were given: "
                              f"watch each in a terminal of its own, or check them all with "
                              f"{command_name()} check")
            with confined.stopping():
                status = command_watch.run(args.folder[0], args.sandbox, args.timeout)
        else:
            with confined.stopping():
                status = command_check.run(args.folders, args.sandbox, args.timeout, args.form,
                                            args.junit, args.html)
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
