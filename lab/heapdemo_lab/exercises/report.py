"""What heapdemo-exercise check says of the folders it checked: of one,
every view, with the command that shows a view that differs; of many, a
line a folder and a summary; either as one JSON document; and as CSV, a
row a folder.  What came from elsewhere (a folder's name, the compiler's
words, what a view showed) is printed as escaped.visible shows it, and in
JSON as escaped.valid gives it."""

import os
import shlex

from heapdemo_lab.escaped import valid, visible
from heapdemo_lab.exercises import build, catalogue, check, findings, many_folders, terms
from heapdemo_lab.exercises.view_commands import own_command, view_of



def building():
    """How a learner's source is built, in its folder."""
    return shlex.join(build.command(build.COMPILER, check.SOURCE, "heapdemo"))


def exercise_of(checked):
    return f"exercise {checked.exercise}: " if checked.exercise else ""


# The plain run's check at a terminal, by a name of its own beside the
# plain run's.
AT_TERMINAL = "plain run at a terminal"


def label(name):
    """A check's result by its view's name in the key; the plain run's at
    a terminal by its own."""
    view, terminal = view_of(name)
    if terminal:
        return AT_TERMINAL
    return catalogue.default().VIEWS[view] if view else name


def differing(verdict):
    """The views that differ, by their names in the key, each once: as
    many as the checks that differ."""
    return list(dict.fromkeys(label(name) for name in verdict.differs))


class Writer:
    """Lines to a stream, in colour where it takes it, each word explained
    after the first line that uses it."""

    def __init__(self, stream, colours=None):
        self.stream = stream
        self.colours = colours or terms.Colours(stream)
        self.glossary = terms.Glossary()

    def line(self, text, plain=None):
        """TEXT, with the explanations that PLAIN (TEXT without its colours)
        makes due, indented."""
        print(text, file=self.stream)
        for explanation in self.glossary.after(plain if plain is not None else text):
            print("    " + explanation, file=self.stream)

    def word(self, text):
        return self.colours.word(text)

    def flush(self):
        self.stream.flush()


def said(text, out):
    """The compiler's words, each of their lines a line of its own."""
    for one in text.rstrip("\n").split("\n"):
        out.line(visible(one))


def detail(checked, out):
    """One folder's check, view by view, to the Writer OUT."""
    found, word = checked.verdict, out.word
    head, source = exercise_of(checked), visible(checked.source)
    folder = visible(shlex.quote(checked.folder))
    if found.outcome == check.DOES_NOT_BUILD:
        said(found.said, out)
        out.line(f"{head}{word(check.DOES_NOT_BUILD)}: {source} does not build as "
                 f"heapdemo is built: the compiler's words are above")
        findings_said(checked, out)
        return
    if found.said:
        said(found.said, out)
    out.line(terms.VIEWS)
    for name, held, why in found.results:
        shown = visible(name)
        if held:
            out.line(f"{word('holds')}: {shown}", f"holds: {shown}")
            continue
        shown += f": {visible(why)}"
        out.line(f"{word('differs')}: {shown}", f"differs: {shown}")
        command = own_command(name, why)
        if command:
            out.line(f"    to see it, in {folder}: {visible(command)}")
    for view, why in found.notes:
        view, why = visible(view), visible(why)
        out.line(f"{word('not run')}: {view}: {why}", f"not run: {view}: {why}")
    if found.outcome == check.NOT_FIXED:
        out.line(f"{head}{word(check.NOT_FIXED)}: {len(found.differs)} of {len(found.results)} "
                 f"views differ from heapdemo's: " + "; ".join(found.differs))
        out.line(f"The commands after \"to see it\" run your program as make builds it in "
                 f"{folder}, as heapdemo is built: {building()}")
    else:
        ran = [catalogue.default().VIEWS[name] for name in found.sanitizers]
        out.line(f"{head}{word(check.FIXED)}: {source} keeps every promise of heapdemo's "
                 f"in {len(found.results)} views (sanitizers run: {', '.join(ran) or 'none'})")
    findings_said(checked, out)


def found_words(checked):
    """What the findings of CHECKED came to, in a few words, without
    colour: (the word, what follows it, or None); None where the folder
    names no exercise, or was not checked."""
    judged = checked.findings
    if judged is None:
        return None
    if judged.found:
        return "found", "by " + ", ".join(visible(one) for one in judged.by)
    if judged.none:
        return "not found", visible(judged.none)
    given = len(judged.given)
    return "not found", f"none of the {given} finding{'s' if given != 1 else ''} counts"


def findings_lines(checked):
    """Each finding of CHECKED, and whether it counts or why not, as the
    JUnit file and the page give them; not yet made visible."""
    return [f"counts: {findings.quoted(one.text)}" if one.counts
            else f"does not count: {one.why}: {findings.quoted(one.text)}"
            for one in checked.findings.given]


def findings_said(checked, out):
    """What the findings of CHECKED came to, each finding with why it does
    not count where not, to the Writer OUT."""
    judged, word = checked.findings, out.word
    if judged is None:
        return
    place = visible(os.path.join(checked.folder, findings.NAME))
    if judged.given:
        out.line(f"What you found, in {place}, each judged by running its view on exercise "
                 f"{checked.exercise}'s program as start gave it, and on heapdemo:")
    for one in judged.given:
        shown = visible(findings.quoted(one.text))
        if one.counts:
            out.line(f"{word('counts')}: {shown}", f"counts: {shown}")
        else:
            why = visible(one.why)
            out.line(f"{word('does not count')}: {why}: {shown}",
                     f"does not count: {why}: {shown}")
    verdict, more = found_words(checked)
    head = exercise_of(checked)
    if judged.found:
        out.line(f"{head}{word(verdict)} {more}", f"{head}{verdict} {more}")
        return
    more = f": {more}" if more else ""
    out.line(f"{head}{word(verdict)}{more}: {place} takes what you found with the tools, "
             f"as its comments say", f"{head}{verdict}{more}")


def short(checked):
    """What one folder's check came to, in a few words, without colour:
    (the verdict's word, what follows it), as printed."""
    found = checked.verdict
    if checked.outcome == many_folders.NOT_CHECKED:
        return checked.outcome, visible(checked.error)
    if checked.outcome == check.DOES_NOT_BUILD:
        return checked.outcome, visible(build.first_error(found.said))
    if checked.outcome == check.NOT_FIXED and found.stopped:
        # Judged by the limit its plain run passed.
        words = str(found.stopped).removesuffix(": stopped")
        ends = "it does not end: " if found.stopped.limit in ("wall", "cpu") else ""
        return checked.outcome, visible(ends + words)
    if checked.outcome == check.NOT_FIXED:
        names = differing(found)
        return checked.outcome, (f"{len(names)} view{'s' if len(names) != 1 else ''} "
                                 f"differ{'s' if len(names) == 1 else ''}: " + ", ".join(names))
    return checked.outcome, None


def line(checked, width, out):
    """One folder's line, its name, as printed, padded to WIDTH."""
    verdict, more = short(checked)
    place = f"{visible(checked.folder)}:".ljust(width + 1)
    more = f": {more}" if more else ""
    coloured, plain = f"{out.word(verdict)}{more}", f"{verdict}{more}"
    judged = found_words(checked)
    if judged:
        # What was found by; why not, the folder's own check says.
        word, by = judged
        by = f" {by}" if word == "found" else ""
        coloured, plain = f"{coloured}; {out.word(word)}{by}", f"{plain}; {word}{by}"
    out.line(f"{place} {exercise_of(checked)}{coloured}", f"{place} {exercise_of(checked)}{plain}")


# Each verdict's word where it counts folders: one, and more.
COUNTED = {check.FIXED: ("fixed", "fixed"), check.NOT_FIXED: ("not fixed", "not fixed"),
           check.DOES_NOT_BUILD: ("does not build", "do not build"),
           many_folders.NOT_CHECKED: ("could not be checked", "could not be checked")}


def summary(checked):
    """One line for all the folders: how many came to each verdict."""
    counts = {outcome: 0 for outcome in many_folders.ORDER}
    for one in checked:
        counts[one.outcome] += 1
    parts = [f"{n} {COUNTED[outcome][n != 1]}" for outcome, n in counts.items()]
    return f"{len(checked)} folder{'s' if len(checked) != 1 else ''}: " + ", ".join(parts)


# The lines that differ that a view gives at most, in JSON, JUnit and the
# class's page.
LINES_AT_MOST = 50


def line_of(line, shows, theirs, heapdemo):
    """One line that differs, in the words that check's lines use, as the
    JUnit file and the page give it; None where only what the filter
    leaves blank differs there."""
    return check.in_words(line, None if check.blank(shows) else shows,
                          theirs, None if check.blank(heapdemo) else heapdemo)


def what_differs(checked, name, why, looked):
    """What the JUnit file and the page say of the view NAME of CHECKED,
    which differs: each line that differs, at most LINES_AT_MOST, then the
    command that shows it, as the lines print it; not yet made visible."""
    said = [said for said in (line_of(*one) for one in
                              (looked.lines[:LINES_AT_MOST] if looked else []))
            if said is not None]
    if looked and len(looked.lines) > LINES_AT_MOST:
        said.append(f"and {len(looked.lines) - LINES_AT_MOST} lines more")
    command = own_command(name, why)
    if command:
        said.append(f"to see it, in {shlex.quote(checked.folder)}: {command}")
    return said


def view_id(name):
    """The id of the view that a check's result or note of this NAME is
    of, as the JSON names views: the plain run at a terminal by its own;
    a sanitizer not run is named by its name in the key alone."""
    key = catalogue.default()
    view, terminal = view_of(name)
    if view is None:
        view = {label: id for id, label in key.VIEWS.items()}.get(name)
    return key.AT_TERMINAL if terminal else view


def columns():
    """Every view a check may run, by its id, in the key's order."""
    return [catalogue.default().AT_TERMINAL, *catalogue.default().VIEWS]


def score(checked):
    """Of the views that ran, how many hold, and how many of the findings
    count: None where the folder could not be checked; none of none where
    its source does not build; findings None where it names no
    exercise."""
    found, judged = checked.verdict, checked.findings
    if found is None:
        return None
    return {"views_held": sum(1 for _, held, _ in found.results if held),
            "views_run": len(found.results),
            "findings_counted": judged.counted if judged else None,
            "findings_given": len(judged.given) if judged else None}


def findings_of(judged):
    """Each finding, as JSON gives them."""
    return [{"finding": one.text, "view": one.view, "counts": one.counts, "why": one.why}
            for one in (judged.given if judged else [])]


def lines_of(looked):
    """Every line that differs, as JSON gives them, at most LINES_AT_MOST."""
    return [{"line": line, "shows": shows, "heapdemo_line": theirs, "heapdemo": heapdemo}
            for line, shows, theirs, heapdemo in looked.lines[:LINES_AT_MOST]]


def entry(checked):
    """One folder's check, as the JSON document gives it."""
    found = checked.verdict
    views = []
    for name, held, why in (found.results if found else []):
        view, terminal = view_of(name)
        looked = found.looked.get(name)
        views.append({"view": catalogue.default().AT_TERMINAL if terminal else view,
                      "name": catalogue.default().VIEWS.get(view, name), "check": name,
                      "at_terminal": terminal, "holds": held, "differs": why,
                      "command": None if held else own_command(name, why),
                      "differing_lines": lines_of(looked) if looked else [],
                      "differing_line_count": len(looked.lines) if looked else 0,
                      "seconds": round(looked.seconds, 3) if looked else None})
    return {
        "folder": checked.folder,
        "source": checked.source,
        "exercise": checked.exercise,
        "verdict": checked.outcome,
        "found": (found_words(checked) or [None])[0],
        "found_by": checked.findings.by if checked.findings else [],
        "findings": findings_of(checked.findings),
        "findings_none": checked.findings.none if checked.findings else None,
        "status": checked.status,
        "differs": differing(found) if found else [],
        "views": views,
        "not_run": [{"name": name, "why": why, "view": view_id(name)}
                    for name, why in (found.notes if found else [])],
        "sanitizers": [catalogue.default().VIEWS[name] for name in found.sanitizers] if found else [],
        "compiler": found.said if found else None,
        "error": checked.error,
        "score": score(checked),
    }


def document(checked):
    """Every folder's check, the summary and the exit status, as one
    JSON-ready dictionary, each string valid UTF-8."""
    outcome = many_folders.worst(one.outcome for one in checked)
    counts = {verdict: sum(1 for one in checked if one.outcome == verdict)
              for verdict in many_folders.ORDER}
    return valid({"folders": [entry(one) for one in checked],
                  "summary": {"folders": len(checked), **counts},
                  "verdict": outcome, "status": many_folders.STATUS[outcome],
                  "build": building(), "differing_lines_at_most": LINES_AT_MOST})


# The CSV's first columns, before a column a view.
CSV_HEADER = ["folder", "exercise", "verdict", "found", "status", "views_held", "views_run",
              "findings_counted"]
# A view's cell in the CSV.
HOLDS, DIFFERS, NOT_RUN = "holds", "differs", "not run"


def row(checked):
    """One folder's row of the CSV, each cell as printed: its verdict, the
    words of its class's line after the verdict, its score, and each view
    as it came to."""
    found = checked.verdict
    cells = dict.fromkeys(columns(), NOT_RUN)
    for name, held, _ in (found.results if found else []):
        cells[view_id(name)] = HOLDS if held else DIFFERS
    counted = score(checked) or {}
    judged = found_words(checked)
    return [visible(checked.folder), checked.exercise or "", checked.outcome,
            judged[0] if judged else "", short(checked)[1] or "",
            *("" if counted.get(name) is None else counted[name]
              for name in ("views_held", "views_run", "findings_counted")),
            *cells.values()]


def table(checked):
    """The CSV: its header, then a row a folder."""
    return [CSV_HEADER + columns()] + [row(one) for one in checked]
