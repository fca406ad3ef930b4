"""What heapdemo-exercise check says of the folders it checked as one HTML
page, for a teacher's browser: the summary, then one table, a row a
folder (its exercise, verdict, what its findings came to, and score) and
a column a view, each cell
holds, differs or not run, in a colour of its own, with what differs and
the command that shows it, or why the view was not run, at hand; a folder
whose source does not build, or that could not be checked, is one cell
across the views, with why.

The page stands alone: its style is its own, and it loads nothing.
Every word from elsewhere (a folder's name, the compiler's, what a view
showed) is made visible as the lines show it, then escaped as HTML, so
that it is shown as text and is never markup.  The file is made new, as
report_file makes it."""

import html

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import catalogue, check, many_folders, report, report_file

TITLE = "heapdemo-exercise check"
# The column of the plain run's check at a terminal.
AT_TERMINAL = report.AT_TERMINAL
# Each cell's words and its class, for its colour.
HOLDS, DIFFERS, NOT_RUN = report.HOLDS, report.DIFFERS, report.NOT_RUN
STATE_CLASS = {HOLDS: "holds", DIFFERS: "differs", NOT_RUN: "not-run"}
VERDICT_CLASS = {check.FIXED: "fixed", check.NOT_FIXED: "not-fixed",
                 check.DOES_NOT_BUILD: "does-not-build", many_folders.NOT_CHECKED: "not-checked"}

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #1a1a1a; background: #ffffff; }
h1 { font-size: 1.3em; margin: 0 0 0.4em; }
p.summary { font-weight: bold; margin: 0 0 0.3em; }
p.built { margin: 0 0 1em; color: #444444; }
table { border-collapse: collapse; }
th, td { border: 1px solid #8c8c8c; padding: 0.3em 0.5em; text-align: left; vertical-align: top; }
thead th { background: #e8e8f0; font-size: 0.9em; }
tbody th { font-weight: normal; font-family: monospace; white-space: pre-wrap; }
td.holds, td.differs, td.not-run, td.score { white-space: nowrap; }
td.holds { background: #bfe6bf; }
td.differs { background: #f2a0a0; }
td.not-run { background: #dcdcdc; color: #333333; }
td.fixed { color: #1d6b1d; font-weight: bold; }
td.not-fixed { color: #a01010; font-weight: bold; }
td.does-not-build, td.not-checked { color: #7a4a00; font-weight: bold; }
td.found { color: #1d6b1d; }
td.not-found { color: #a01010; }
td.whole { background: #f5d890; white-space: pre-wrap; font-family: monospace; max-width: 60em; }
details > summary { cursor: pointer; }
details pre { font-size: 0.85em; white-space: pre-wrap; max-width: 40em; margin: 0.4em 0 0; }
"""


def shown(text):
    """TEXT from elsewhere as the page holds it: made visible, then
    escaped as HTML."""
    return html.escape(visible(text or ""))


def heading(view):
    """The name a column of VIEW (an id, as report.columns gives them) is
    headed by: the view's, as check prints it."""
    key = catalogue.default()
    return AT_TERMINAL if view == key.AT_TERMINAL else key.VIEWS[view]


def cell(state, title=None, said=None):
    """One view's cell: its STATE's word, with SAID (lines, escaped
    already) below it where given, and the check's name as its TITLE."""
    attributes = f' class="{STATE_CLASS[state]}"'
    if title:
        attributes += f' title="{shown(title)}"'
    if not said:
        return f"<td{attributes}>{state}</td>"
    return (f"<td{attributes}><details><summary>{state}</summary>"
            f"<pre>{chr(10).join(said)}</pre></details></td>")


def view_cells(checked):
    """Each view's cell of a folder whose views ran, in the columns'
    order."""
    found = checked.verdict
    cells = {view: cell(NOT_RUN) for view in report.columns()}
    for name, held, why in found.results:
        view = report.view_id(name)
        if held:
            cells[view] = cell(HOLDS, name)
            continue
        said = [shown(why)] if why else []
        said += [shown(one) for one in report.what_differs(
            checked, name, why, found.looked.get(name))]
        cells[view] = cell(DIFFERS, name, said)
    for name, why in found.notes:
        cells[report.view_id(name)] = cell(NOT_RUN, name, [shown(why)])
    return list(cells.values())


def whole_cell(checked):
    """The one cell across the views of a folder that does not build or
    could not be checked: why."""
    if checked.outcome == check.DOES_NOT_BUILD:
        why = (f"{checked.source} does not build as heapdemo is built: "
               f"{report.short(checked)[1]}")
        said = shown(why)
        words = checked.verdict.said.rstrip("\n")
        if words:
            said += ("<details><summary>the compiler's words</summary><pre>"
                     + "\n".join(shown(line) for line in words.split("\n"))
                     + "</pre></details>")
    else:
        said = shown(checked.error)
    return f'<td class="whole" colspan="{len(report.columns())}">{said}</td>'


def found_cell(checked):
    """The cell of what the folder's findings came to, with each finding
    at hand."""
    judged = report.found_words(checked)
    if not judged:
        return "<td></td>"
    # Found says by what; not found, why, below it with each finding.
    word, more = judged
    found = word == "found"
    said = ([] if found else [shown(more)]) + [shown(one) for one in
                                               report.findings_lines(checked)]
    summary = shown(f"{word} {more}" if found else word)
    kind = "found" if found else "not-found"
    return (f'<td class="{kind}"><details><summary>{summary}</summary>'
            f"<pre>{chr(10).join(said)}</pre></details></td>")


def row(checked):
    """One folder's row."""
    counted = report.score(checked)
    score = f"{counted['views_held']} of {counted['views_run']}" if counted else ""
    if counted and counted["findings_counted"] is not None:
        score += (f"; findings: {counted['findings_counted']} of "
                  f"{counted['findings_given']}")
    cells = ([whole_cell(checked)] if checked.outcome in (check.DOES_NOT_BUILD,
                                                          many_folders.NOT_CHECKED)
             else view_cells(checked))
    return ("<tr>"
            f'<th scope="row">{shown(checked.folder)}</th>'
            f"<td>{shown(checked.exercise)}</td>"
            f'<td class="{VERDICT_CLASS[checked.outcome]}">{checked.outcome}</td>'
            + found_cell(checked) +
            f'<td class="score">{score}</td>'
            + "".join(cells) + "</tr>")


def document(checked):
    """The page of every folder's check, as one HTML file's bytes."""
    head = "".join(f'<th scope="col">{html.escape(name)}</th>'
                   for name in ["folder", "exercise", "verdict", "found", "score",
                                *(heading(view) for view in report.columns())])
    rows = "\n".join(row(one) for one in checked)
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{TITLE}: {html.escape(report.summary(checked))}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>{TITLE}</h1>
<p class="summary">{html.escape(report.summary(checked))}</p>
<p class="built">Each source built as heapdemo is built: <code>{shown(report.building())}</code></p>
<table>
<thead>
<tr>{head}</tr>
</thead>
<tbody>
{rows}
</tbody>
</table>
</body>
</html>
"""
    return page.encode("utf-8")


def file(path):
    """The page that will be at PATH, its temporary made at once (a
    report_file.File)."""
    return report_file.File(path, "the class's page", ".html", document)
