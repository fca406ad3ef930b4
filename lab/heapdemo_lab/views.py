"""The lab's catalogue of views (lab/views.toml): the tools that views run,
and those that heapdemo-exercise check runs itself, with the Debian
packages of each and how heapdemo's package stands to it;
each view with its id, transcript, tool, test's labels, title and the
architectures where it cannot hold; and the columns of the exercises'
key, each by the one id that everything names it by.

    python3 lab/views.py tools RELATION   the packages of the tools so related
    python3 lab/views.py package TOOL     the packages that TOOL needs
    python3 lab/views.py cmake            the tools and views, as CMake reads them
"""

import functools
import os
import tomllib

from heapdemo_lab.machine import NAMES as MACHINES

# The lab's folder: the package's own, found through any link to it.
LAB = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
PATH = os.path.join(LAB, "views.toml")
TRANSCRIPTS = os.path.join(LAB, "views")

# How heapdemo's package stands to a tool: it recommends it, only suggests
# it, needs nothing for it (every system has it), or it is its own.
RELATIONS = ("recommends", "suggests", "essential", "itself")
# How a tool runs the program: under ptrace, to trace it, or to stop it
# and read it, as a debugger; None for neither.
KINDS = ("tracer", "debugger")
# What a tool that no view runs is for: the check runs it itself.
CHECK = "check"


class LabError(ValueError):
    """What is wrong with the lab's catalogue, naming the file and the place."""


class Tool:
    """A tool that views run, or the check (for_check): the Debian package
    that brings it, and the packages it needs, its own first; how
    heapdemo's package stands to it, and how it runs the program."""

    def __init__(self, name, package, relation, kind, needs=(), for_check=False):
        self.name, self.package, self.relation, self.kind = name, package, relation, kind
        self.packages = [package, *needs]
        self.for_check = for_check
        self.optional = relation == "suggests"
        self.ptrace = kind in KINDS


class View:
    """A lab view: its id, its transcript's name and path, its tool, the
    labels of its test, its title where the guide shows it under no
    heading of its own (else None), and the architectures where it cannot
    hold, each with the reason (not_on)."""

    def __init__(self, id, transcript, path, tool, labels, title, not_on):
        self.id, self.transcript, self.path, self.tool = id, transcript, path, tool
        self.labels, self.title, self.not_on = labels, title, not_on


class Column:
    """A column of the key: its id, its name there, what heapdemo promises
    it shows, the transcript of its lab view (None for the plain run and a
    sanitizer's build), whether it is a sanitizer's build, and the
    environment that build runs in."""

    def __init__(self, id, name, promise, transcript, sanitizer, environment):
        self.id, self.name, self.promise, self.transcript = id, name, promise, transcript
        self.sanitizer, self.environment = sanitizer, environment


class Lab:
    """The catalogue: TOOLS, the views' tools, and CHECK_TOOLS, the check's
    own, by name; VIEWS by id and KEY's columns by id, each in its order;
    RUN, the plain run's id, and AT_TERMINAL, the id of its check at a
    terminal."""

    def __init__(self, tools, views, key, run, at_terminal, check_tools):
        self.TOOLS, self.VIEWS, self.KEY = tools, views, key
        self.RUN, self.AT_TERMINAL = run, at_terminal
        self.CHECK_TOOLS = check_tools

    def tool(self, name):
        """The tool NAME, a view's or the check's."""
        found = self.TOOLS.get(name) or self.CHECK_TOOLS.get(name)
        if found is None:
            raise LabError(f"the lab's catalogue declares no tool {name}")
        return found

    def by_transcript(self, name):
        """The view whose transcript is NAME, or None."""
        return next((view for view in self.VIEWS.values() if view.transcript == name), None)

    def packages(self, relation, check=None):
        """The packages that the tools so related need, each once, sorted:
        every tool's, or, with CHECK true or false, only the check's or only
        the views'."""
        tools = [*self.TOOLS.values(), *self.CHECK_TOOLS.values()]
        return sorted({package for tool in tools if tool.relation == relation
                       and check in (None, tool.for_check) for package in tool.packages})


def _keys(table, where, required, optional=(), error=LabError):
    """TABLE a table with each REQUIRED key and no key but those and the
    OPTIONAL; else ERROR, naming WHERE.  The exercises' catalogue checks
    its tables with it too."""
    if not isinstance(table, dict):
        raise error(f"{where}: a table is wanted, not {table!r}")
    missing = sorted(set(required) - set(table))
    if missing:
        raise error(f"{where}: no {', '.join(missing)}")
    unknown = sorted(set(table) - set(required) - set(optional))
    if unknown:
        raise error(f"{where}: no such key: {', '.join(unknown)}")


def _text(value, where, error=LabError):
    """A line of text: not empty, and one line; else ERROR."""
    if not isinstance(value, str) or not value.strip() or "\n" in value:
        raise error(f"{where}: one line of text is wanted, not {value!r}")
    return value


def _list(table, name, where):
    """TABLE[NAME]: a list, not empty, of tables."""
    entries = table.get(name)
    if not isinstance(entries, list) or not entries:
        raise LabError(f"{where}: {name}: a list of tables is wanted")
    return entries


def _unique(found, id, where):
    if id in found:
        raise LabError(f"{where}: declared twice")


def from_data(data, source="the lab's catalogue", transcripts=TRANSCRIPTS):
    """The Lab from its parsed TOML; its transcripts are in TRANSCRIPTS."""
    _keys(data, source, {"tools", "views", "key"})
    tools, check_tools = {}, {}
    for entry in _list(data, "tools", source):
        _keys(entry, f"{source}: tools", {"name", "package", "relation"}, {"kind", "needs", "for"})
        name = _text(entry["name"], f"{source}: tools")
        where = f"{source}: tool {name}"
        _unique({**tools, **check_tools}, name, where)
        if entry["relation"] not in RELATIONS:
            raise LabError(f"{where}: relation is one of {', '.join(RELATIONS)}")
        if entry.get("kind", KINDS[0]) not in KINDS:
            raise LabError(f"{where}: kind is one of {', '.join(KINDS)}, or none")
        if entry.get("for", CHECK) != CHECK:
            raise LabError(f"{where}: for is {CHECK}, or none for a view's tool")
        for_check = "for" in entry
        if for_check and "kind" in entry:
            raise LabError(f"{where}: kind says how a view runs the program; the check's "
                           f"tool has none")
        needs = entry.get("needs", [])
        if not isinstance(needs, list):
            raise LabError(f"{where}: needs: a list of packages is wanted")
        (check_tools if for_check else tools)[name] = Tool(
            name, _text(entry["package"], where), entry["relation"], entry.get("kind"),
            [_text(package, where) for package in needs], for_check)
    views, seen = {}, set()
    for entry in _list(data, "views", source):
        _keys(entry, f"{source}: views", {"id", "transcript", "tool"}, {"labels", "title", "skip"})
        id = _text(entry["id"], f"{source}: views")
        where = f"{source}: view {id}"
        _unique(views, id, where)
        transcript = _text(entry["transcript"], where)
        if transcript in seen:
            raise LabError(f"{where}: its transcript {transcript} is another view's too")
        seen.add(transcript)
        if entry["tool"] in check_tools:
            raise LabError(f"{where}: its tool {entry['tool']} is the check's, no view's")
        if entry["tool"] not in tools:
            raise LabError(f"{where}: its tool {entry['tool']} is not declared")
        labels = entry.get("labels", [])
        if not isinstance(labels, list):
            raise LabError(f"{where}: labels: a list is wanted")
        title = entry.get("title")
        skip = entry.get("skip", {})
        if not isinstance(skip, dict):
            raise LabError(f"{where}: skip: a table of architectures is wanted")
        for machine in skip:
            if machine not in MACHINES.values():
                raise LabError(f"{where}: skip: {machine} is none of Debian's names of the "
                               f"processors heapdemo knows: "
                               f"{', '.join(sorted(set(MACHINES.values())))}")
        views[id] = View(id, transcript, os.path.join(transcripts, transcript), entry["tool"],
                         [_text(label, where) for label in labels],
                         None if title is None else _text(title, where),
                         {machine: _text(why, where) for machine, why in skip.items()})
    key, run, at_terminal = {}, None, None
    for entry in _list(data, "key", source):
        _keys(entry, f"{source}: key", {"id", "name", "promise"},
              {"sanitizer", "environment", "at_terminal"})
        id = _text(entry["id"], f"{source}: key")
        where = f"{source}: column {id}"
        _unique(key, id, where)
        sanitizer = entry.get("sanitizer", False)
        if not isinstance(sanitizer, bool):
            raise LabError(f"{where}: sanitizer is true or false")
        variables = entry.get("environment", {})
        if "environment" in entry and not sanitizer:
            raise LabError(f"{where}: only a sanitizer's build runs in an environment of its own")
        if not isinstance(variables, dict) or not all(
                isinstance(value, str) for value in variables.values()):
            raise LabError(f"{where}: environment: a table of strings is wanted")
        if sanitizer and id in views:
            raise LabError(f"{where}: a sanitizer's build is no lab view")
        if not sanitizer and id not in views:
            if run is not None:
                raise LabError(f"{where}: neither a lab view nor a sanitizer's build, and "
                               f"{run} is the plain run")
            run = id
        if "at_terminal" in entry:
            if id != run:
                raise LabError(f"{where}: only the plain run has a check at a terminal")
            at_terminal = _text(entry["at_terminal"], where)
        key[id] = Column(id, _text(entry["name"], where), _text(entry["promise"], where),
                         views[id].transcript if id in views else None, sanitizer,
                         dict(variables))
    if run is None or at_terminal is None:
        raise LabError(f"{source}: key: no plain run (a column neither a lab view nor a "
                       f"sanitizer's build) with its check at a terminal (at_terminal)")
    if at_terminal in key or at_terminal in views:
        raise LabError(f"{source}: key: the plain run's check at a terminal, {at_terminal}, "
                       f"is named as another")
    return Lab(tools, views, key, run, at_terminal, check_tools)


def load(path=PATH):
    """The catalogue at PATH, its transcripts in views/ beside it."""
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except tomllib.TOMLDecodeError as error:
        raise LabError(f"{path}: {error}") from None
    return from_data(data, path, os.path.join(os.path.dirname(path), "views"))


@functools.cache
def default():
    """The lab's own catalogue, read once; a command that reads a broken
    one ends, saying why."""
    try:
        return load(PATH)
    except LabError as error:
        raise SystemExit(str(error)) from None


def main(argv):
    lab = default()
    if argv[1:2] == ["tools"] and len(argv) == 3 and argv[2] in RELATIONS:
        for package in lab.packages(argv[2]):
            print(package)
    elif argv[1:2] == ["package"] and len(argv) == 3:
        try:
            needed = lab.tool(argv[2]).packages
        except LabError as error:
            raise SystemExit(str(error)) from None
        for package in needed:
            print(package)
    elif argv[1:] == ["cmake"]:
        # One item a line, fields between bars.
        for tool in lab.TOOLS.values():
            print(f"tool|{tool.name}|{tool.package}|{tool.relation}")
        for view in lab.VIEWS.values():
            print(f"view|{view.id}|{view.transcript}|{view.tool}|{','.join(view.labels) or '-'}|"
                  f"{','.join(sorted(view.not_on)) or '-'}")
    else:
        raise SystemExit(__doc__.rsplit("\n\n", 1)[1])
    return 0
