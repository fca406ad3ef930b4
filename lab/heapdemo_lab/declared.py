"""The list that declares every view once (lab/views.list): the tools that
views run, with the Debian package of each and how heapdemo's package
stands to it, and each view with its transcript, its tool, its test's
labels and the processors where it cannot hold.

    python3 -m heapdemo_lab.declared tools RELATION   the packages of the tools so related
    python3 -m heapdemo_lab.declared cmake            the list, as CMake reads it
"""

import os
import re
import sys

# The lab's folder: the package's own, found through any link to it.
LAB = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
LIST = os.path.join(LAB, "views.list")
TRANSCRIPTS = os.path.join(LAB, "views")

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
    """A declared view: its transcript's name and path, its tool, the
    labels of its test, its title where the guide shows it under no
    heading of its own (else None), and the architectures where it cannot
    hold, each with the reason."""

    def __init__(self, name, path, tool, labels, title):
        self.name, self.path, self.tool, self.labels = name, path, tool, labels
        self.title, self.not_on = title, {}


def declared(path=LIST):
    """The tools and the views that the list at PATH declares: a dict of
    Tool by name, and the Entry of each view, in order.  The transcripts
    are in the folder views/ beside the list."""
    tools, entries = {}, {}
    folder = os.path.join(os.path.dirname(path), "views")
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            where = f"{path}:{number}"
            if fields[0] in ("tool", "view") and len(fields) > 1 and \
                    fields[1] in (tools if fields[0] == "tool" else entries):
                raise SystemExit(f"{where}: the {fields[0]} {fields[1]} is declared twice")
            if (fields[0] == "tool" and len(fields) == 5 and fields[3] in RELATIONS
                    and fields[4] in KINDS):
                tools[fields[1]] = Tool(*fields[1:])
            elif fields[0] == "view" and len(fields) >= 5:
                labels = [] if fields[3] == "-" else fields[3].split(",")
                title = None if fields[4:] == ["-"] else " ".join(fields[4:])
                entries[fields[1]] = Entry(fields[1], os.path.join(folder, fields[1]),
                                           fields[2], labels, title)
            elif fields[0] == "skip" and len(fields) > 3 and fields[1] in entries:
                entries[fields[1]].not_on[fields[2]] = " ".join(fields[3:])
            else:
                raise SystemExit(f"{where}: neither a tool, a view nor a view's "
                                 f"skip: {line.strip()!r}")
    for entry in entries.values():
        if entry.tool not in tools:
            raise SystemExit(f"{path}: {entry.name}: its tool {entry.tool} is not declared")
    return tools, list(entries.values())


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
