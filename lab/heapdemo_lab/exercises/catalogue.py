"""The exercises' catalogue (exercises/catalogue.toml): each exercise's
fault, its line of the learner's sheet, and which view shows it with which
line, each view by its id in the lab's catalogue (lab/views.toml), which
gives the key's columns.

    key = load("exercises/catalogue.toml", diffs="exercises")
    key.cells("07", architecture())[key.RUN]

load() refuses a catalogue that leaves a view of an exercise without a
cell, gives a note or a line for a view that is not one, or names an
exercise that has no change (NN.diff) in the folder given, or a change
no exercise names.  A cell is None where the view shows the exercise as it
shows heapdemo, a line, a list of lines in a row, Lacks(a line of
heapdemo's view that is gone), or OneOf(cells), of which the view shows
one, as the program's build decides; * in a line stands for what changes
from run to run.
"""

import functools
import os
import re
import tomllib

from heapdemo_lab import views as lab
from heapdemo_lab.machine import NAMES as MACHINES

# The package's catalogue: in exercises/, beside the lab.
PATH = os.path.join(os.path.dirname(lab.LAB), "exercises", "catalogue.toml")
NAME = re.compile(r"\d\d")


class CatalogueError(ValueError):
    """What is wrong with a catalogue, naming the file and the place."""


class Lacks:
    """A line of heapdemo's own view that the view no longer prints."""

    def __init__(self, line):
        self.line = line

    def __eq__(self, other):
        return isinstance(other, Lacks) and other.line == self.line

    def __hash__(self):
        return hash(self.line)

    def __repr__(self):
        return f"Lacks({self.line!r})"


class Exercise:
    """One exercise: its fault, its line of the learner's sheet, each
    view's cell, the notes (why) by view, whether it breaks a promise
    rather than a rule of C, the rarer lines (now_and_then: view -> (cell,
    why)), and what each processor shows otherwise (on_architecture:
    architecture -> view -> (cell, why)), and the view its first hint
    names, where the hints' own rule would name another (first_hint)."""

    def __init__(self, name, fault, sheet, shows, why, promise, now_and_then,
                 on_architecture, first_hint=None):
        self.name, self.fault, self.sheet = name, fault, sheet
        self.shows, self.why, self.promise = shows, why, promise
        self.now_and_then, self.on_architecture = now_and_then, on_architecture
        self.first_hint = first_hint


def matches(line, text):
    """Whether a line of a view is the table's line, in which * stands for
    anything that changes from run to run; indentation does not count."""
    pattern = ".*".join(map(re.escape, line.strip().split("*")))
    return re.fullmatch(pattern, text.strip()) is not None


def found(passage, lines):
    n = len(passage)
    return any(all(map(matches, passage, lines[i:i + n])) for i in range(len(lines) - n + 1))


class OneOf:
    """Cells of which the view shows one: which one, the program's build
    decides."""

    def __init__(self, cells):
        self.cells = tuple(cells)

    def __eq__(self, other):
        return isinstance(other, OneOf) and other.cells == self.cells

    def __hash__(self):
        return hash(self.cells)

    def __repr__(self):
        return f"OneOf({list(self.cells)!r})"


def shows(cell, got, clean):
    """Whether a view's lines show the cell's sign of the fault: a line, or
    lines in a row, that heapdemo's view does not print; or a line of
    heapdemo's view that is gone; or one of several such cells."""
    if isinstance(cell, OneOf):
        return any(shows(each, got, clean) for each in cell.cells)
    if isinstance(cell, Lacks):
        return found([cell.line], clean) and not found([cell.line], got)
    passage = [cell] if isinstance(cell, str) else cell
    return found(passage, got) and not found(passage, clean)


def describe(cell):
    """The cell as the key prints it."""
    if cell is None:
        return "-"
    if isinstance(cell, OneOf):
        return " or ".join(describe(each) for each in cell.cells)
    if isinstance(cell, Lacks):
        return f"no {cell.line.strip()}"
    return " / ".join(line.strip() for line in ([cell] if isinstance(cell, str) else cell))


class Catalogue:
    """The catalogue as the key, the table's check and heapdemo-exercise
    read it, each view by its id: VIEWS (every column of the key with its
    name there, in the key's order), RUN (the plain run's id) and
    AT_TERMINAL (the id of its check at a terminal), LAB_VIEWS (a lab view's
    transcript), SANITIZERS (a sanitizer's view with its label),
    ENVIRONMENT (the environment a sanitizer's view runs in), PROMISES
    (what heapdemo promises that a view shows), SHARED
    (the shared lines by name), EXERCISES (by number, in
    order) and ON_ARCHITECTURE (architecture -> (exercise, view) -> (cell,
    why))."""

    Lacks, OneOf = Lacks, OneOf
    matches, found = staticmethod(matches), staticmethod(found)
    shows, describe = staticmethod(shows), staticmethod(describe)

    def __init__(self, columns, shared, exercises):
        views, lab_views, sanitizers, environment, promises = _columns(columns)
        self.RUN, self.AT_TERMINAL = columns.RUN, columns.AT_TERMINAL
        self.VIEWS, self.LAB_VIEWS, self.SANITIZERS = views, lab_views, sanitizers
        self.PROMISES = promises
        self.ENVIRONMENT, self.SHARED, self.EXERCISES = environment, shared, exercises
        self.ON_ARCHITECTURE = {}
        for name, exercise in exercises.items():
            for machine, differences in exercise.on_architecture.items():
                for view, difference in differences.items():
                    self.ON_ARCHITECTURE.setdefault(machine, {})[(name, view)] = difference

    def cells(self, exercise, machine):
        """The line each view must show for this exercise ("specimen" for
        heapdemo itself) on this architecture, by Debian's name."""
        if machine in MACHINES:
            raise CatalogueError(f"{machine} is the processor's name in platform.machine(); "
                                 f"the catalogue's is Debian's, {MACHINES[machine]}")
        if exercise == "specimen":
            return dict.fromkeys(self.VIEWS)
        return self._row(exercise, machine)

    def _row(self, exercise, machine):
        row = dict(self.EXERCISES[exercise].shows)
        for view, (cell, _why) in self.EXERCISES[exercise].on_architecture.get(machine, {}).items():
            row[view] = cell
        return row

    def clashes(self):
        """Where two exercises show the same line first, in the same view,
        anywhere: a learner tells the exercises apart by it."""
        found, said = {}, {}
        # Everywhere first, then each processor's own.
        for machine in [None, *self.ON_ARCHITECTURE]:
            for name in self.EXERCISES:
                row = self._row(name, machine)
                shown = [(view, row[view]) for view in self.VIEWS if row[view] is not None]
                if not shown:
                    continue
                view, cell = shown[0]
                other = found.setdefault((machine, view, describe(cell)), name)
                if other != name and (other, name, view, describe(cell)) not in said:
                    on = f" on {machine}" if machine else ""
                    said[(other, name, view, describe(cell))] = (
                        f"exercises {other} and {name} both show first, in "
                        f"{self.VIEWS[view]}{on}: {describe(cell)}")
        return list(said.values())

    def sheet_table(self):
        """The learner's sheet as the guide gives it: a Markdown table of
        each exercise's line."""
        rows = ["| exercise | what you see first |", "| --- | --- |"]
        rows += [f"| {name} | {exercise.sheet.replace('|', chr(92) + '|')} |"
                 for name, exercise in self.EXERCISES.items()]
        return "\n".join(rows) + "\n"


@functools.cache
def default():
    """The package's catalogue, read once."""
    return load(PATH)


def load(path, diffs=None):
    """The catalogue at PATH; given DIFFS, the folder of the exercises'
    changes, each exercise must have its NN.diff there, and each NN.diff
    its exercise."""
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except tomllib.TOMLDecodeError as error:
        raise CatalogueError(f"{path}: {error}") from None
    return from_data(data, path, diffs)


def from_data(data, source="the catalogue", diffs=None, columns=None):
    """The catalogue from its parsed TOML, its views the key's COLUMNS, a
    views.Lab: the lab's own catalogue's unless given."""
    _keys(data, source, {"exercises"}, {"shared"})
    columns = columns or lab.default()
    views, lab_views, *_ = _columns(columns)
    shared = _shared(data.get("shared", {}), source)
    reader = _Reader(source, views, shared, lab_views)
    if not isinstance(data["exercises"], dict) or not data["exercises"]:
        raise CatalogueError(f"{source}: exercises: no exercise")
    exercises = {name: reader.exercise(name, data["exercises"][name])
                 for name in sorted(data["exercises"])}
    if diffs is not None:
        problems = diff_problems(exercises, diffs)
        if problems:
            raise CatalogueError(f"{source}: " + "; ".join(problems))
    return Catalogue(columns, shared, exercises)


def diff_problems(exercises, folder):
    """Each exercise without its change in FOLDER, and each change there
    without its exercise."""
    changes = {entry[:-len(".diff")] for entry in os.listdir(folder) if entry.endswith(".diff")}
    return ([f"exercise {name} has no {os.path.join(folder, name + '.diff')}"
             for name in exercises if name not in changes]
            + [f"{os.path.join(folder, name + '.diff')} is no exercise of the catalogue's"
               for name in sorted(changes - set(exercises))])


# A table's keys and a line of text, checked as the lab's catalogue checks
# its own, each fault a CatalogueError.
_keys = functools.partial(lab._keys, error=CatalogueError)
_text = functools.partial(lab._text, error=CatalogueError)


def _columns(columns):
    """The key's columns, by id: their names, their lab views' transcripts,
    the sanitizers' names and environments, and their promises."""
    key = columns.KEY.values()
    return ({column.id: column.name for column in key},
            {column.id: column.transcript for column in key if column.transcript},
            {column.id: column.name for column in key if column.sanitizer},
            {column.id: column.environment for column in key if column.sanitizer},
            {column.id: column.promise for column in key})


def _shared(table, source, prefix=""):
    if not isinstance(table, dict):
        raise CatalogueError(f"{source}: shared: a table is wanted")
    lines = {}
    for name, value in table.items():
        if isinstance(value, dict):
            lines.update(_shared(value, source, f"{prefix}{name}."))
        else:
            lines[prefix + name] = _text(value, f"{source}: shared line {prefix}{name}")
    return lines


class _Reader:
    """Reads each exercise against the views and the shared lines."""

    def __init__(self, source, views, shared, lab_views=()):
        self.source, self.views, self.shared = source, views, shared
        self.lab_views = lab_views

    def exercise(self, name, table):
        where = f"{self.source}: exercise {name}"
        if not NAME.fullmatch(name):
            raise CatalogueError(f"{where}: an exercise is named by two digits, as its NN.diff")
        _keys(table, where, {"fault", "sheet", "shows"},
              {"why", "promise", "now_and_then", "on_architecture", "first_hint"})
        fault = _text(table["fault"], f"{where}: fault")
        sheet = _text(table["sheet"], f"{where}: sheet")
        promise = table.get("promise", False)
        if not isinstance(promise, bool):
            raise CatalogueError(f"{where}: promise is true or false")
        row = table["shows"]
        if not isinstance(row, dict):
            raise CatalogueError(f"{where}: shows: a table of cells is wanted")
        for view in row:
            self.view(view, f"{where}: shows")
        missing = [view for view in self.views if view not in row]
        if missing:
            raise CatalogueError(f"{where}: no cell for {', '.join(missing)}")
        shows = {view: self.cell(row[view], f"{where}: {view}") for view in self.views}
        first_hint = table.get("first_hint")
        if first_hint is not None:
            self.view(first_hint, f"{where}: first_hint")
            if first_hint not in self.lab_views or shows[first_hint] is None:
                raise CatalogueError(f"{where}: first_hint: {first_hint} is no lab view that "
                                     f"shows the fault")
        return Exercise(name, fault, sheet, shows, self.why(table.get("why", []), where),
                        promise, self.differences(table.get("now_and_then", {}),
                                                  f"{where}: now_and_then", clean=False),
                        self.on_architecture(table.get("on_architecture", {}), where),
                        first_hint)

    def why(self, notes, where):
        if not isinstance(notes, list):
            raise CatalogueError(f"{where}: why: a list of notes is wanted")
        why = {}
        for note in notes:
            _keys(note, f"{where}: why", {"views", "text"}, set())
            text = _text(note["text"], f"{where}: why")
            if not isinstance(note["views"], list) or not note["views"]:
                raise CatalogueError(f"{where}: a note for no view: {text}")
            for view in note["views"]:
                self.view(view, f"{where}: why")
                if view in why:
                    raise CatalogueError(f"{where}: two notes for {view}")
                why[view] = text
        return why

    def differences(self, table, where, clean):
        """view -> (cell, why): a line a view shows now and then, or on one
        processor; there, CLEAN says, the view may show it as heapdemo."""
        if not isinstance(table, dict):
            raise CatalogueError(f"{where}: a table of views is wanted")
        differences = {}
        for view, entry in table.items():
            self.view(view, where)
            _keys(entry, f"{where}: {view}", {"shows", "why"}, set())
            cell = self.cell(entry["shows"], f"{where}: {view}", clean)
            differences[view] = (cell, _text(entry["why"], f"{where}: {view}: why"))
        return differences

    def on_architecture(self, table, where):
        if not isinstance(table, dict):
            raise CatalogueError(f"{where}: on_architecture: a table of architectures is wanted")
        known = sorted(set(MACHINES.values()))
        for machine in table:
            if machine not in known:
                raise CatalogueError(f"{where}: on_architecture: {machine} is none of Debian's "
                                     f"names of the processors heapdemo knows: "
                                     f"{', '.join(known)}")
        return {machine: self.differences(views, f"{where}: on {machine}", clean=True)
                for machine, views in table.items()}

    def view(self, view, where):
        if view not in self.views:
            raise CatalogueError(f"{where}: {view} is no view; the views are "
                                 f"{', '.join(self.views)}")

    def cell(self, value, where, clean=True):
        """None (false, the view shows the exercise as it shows heapdemo), a
        line, lines in a row, Lacks(line), or OneOf(cells)."""
        if value is False:
            if not clean:
                raise CatalogueError(f"{where}: a line is wanted: false, the view as it "
                                     f"shows heapdemo, is no rarer line")
            return None
        if isinstance(value, list) and value:
            return [self.line(line, where) for line in value]
        if isinstance(value, dict) and set(value) == {"lacks"}:
            return Lacks(self.line(value["lacks"], where))
        if isinstance(value, dict) and set(value) == {"one_of"}:
            if not isinstance(value["one_of"], list) or len(value["one_of"]) < 2:
                raise CatalogueError(f"{where}: one_of: two cells or more are wanted")
            return OneOf(self.cell(each, where, clean=False) for each in value["one_of"])
        return self.line(value, where)

    def line(self, value, where):
        """A line, given or shared by name."""
        if isinstance(value, dict) and set(value) == {"shared"}:
            if value["shared"] not in self.shared:
                raise CatalogueError(f"{where}: no shared line {value['shared']!r}")
            return self.shared[value["shared"]]
        if isinstance(value, str):
            return _text(value, where)
        raise CatalogueError(f"{where}: a line, lines, {{ lacks = LINE }}, {{ shared = NAME }}, "
                             f"{{ one_of = [CELL, ...] }} or false is wanted, not {value!r}")
