"""The lab's catalogue of views against what it declares them for: every
transcript of the lab is declared once and runs the tool it says; every
block of program output in the documents shows a declared view, with its
command, and says what the view says; and the reader refuses the
catalogue broken in each way it must not be.  (Where the tools' packages
are written, tests/packages_test.py holds them to it.)"""

import copy
import difflib
import glob
import os
import sys
import tomllib

from heapdemo_lab import filter
from heapdemo_lab import views as lab_views
from heapdemo_lab.transcript import tool_of, transcripts

source_dir = sys.argv[1]

faults = []
catalogue = lab_views.load(os.path.join(source_dir, "lab", "views.toml"))
tools, entries = catalogue.TOOLS, list(catalogue.VIEWS.values())
declared = {entry.transcript: entry for entry in entries}

for path in sorted(glob.glob(os.path.join(source_dir, "lab", "views", "*.t"))):
    if os.path.basename(path) not in declared:
        faults.append(f"lab/views/{os.path.basename(path)} is not declared")
lab = {}
for entry in entries:
    if not os.path.exists(entry.path):
        faults.append(f"{entry.id} is declared, but there is no lab/views/{entry.transcript}")
        continue
    (lab[entry.transcript],) = transcripts(entry.path)
    if tool_of(lab[entry.transcript].command) != entry.tool:
        faults.append(f"{entry.id} runs {tool_of(lab[entry.transcript].command)}, "
                      f"not {entry.tool}")
    if not lab[entry.transcript].promise_at:
        faults.append(f"{entry.id} marks no line as its promise")

# A view is named by the guide's heading above its block, or, where the
# guide does not show it, by the title the catalogue gives it: one or the
# other.
in_guide = {block.shows for block in transcripts(os.path.join(source_dir, "GUIDE.md"))
            if block.shows and block.title}
for entry in entries:
    if (entry.transcript in in_guide) == (entry.title is not None):
        faults.append(f"{entry.id}: " + ("the guide shows it, and the catalogue titles it too"
                                         if entry.title else
                                         "the guide does not show it, and the catalogue gives "
                                         "it no title"))

# A document's block is a run on x86-64, as they say.
for document in ("README.md", "GUIDE.md", "exercises/TEACHING.md"):
    for block in transcripts(os.path.join(source_dir, document)):
        where = f"{document}, {block.title!r}"
        view = lab.get(block.shows)
        if view is None:
            faults.append(f"{where}: its block shows no declared view ({block.shows})")
        elif block.command != view.command:
            faults.append(f"{where}: its command is not {block.shows}'s: {block.command}")
        else:
            tool = tool_of(view.command)
            shown = filter.normalise(block.expected, None, None, tool, "amd64")
            said = filter.normalise(view.expected, None, None, tool, "amd64")
            if shown != said:
                faults.append(f"{where}: it does not say what {block.shows} says:\n" + "".join(
                    difflib.unified_diff([line + "\n" for line in said],
                                         [line + "\n" for line in shown],
                                         block.shows, document)))


# The reader refuses the catalogue broken in each of these ways, and says
# where.
with open(os.path.join(source_dir, "lab", "views.toml"), "rb") as f:
    data = tomllib.load(f)


def column(data, id):
    return next(entry for entry in data["key"] if entry["id"] == id)


REFUSED = [
    ("a tool declared twice", lambda d: d["tools"].append(dict(d["tools"][0])),
     f"tool {data['tools'][0]['name']}: declared twice"),
    ("a view declared twice", lambda d: d["views"].append(dict(d["views"][0])),
     f"view {data['views'][0]['id']}: declared twice"),
    ("two views of one transcript", lambda d: d["views"].append(
        dict(d["views"][0], id="another")), "another: its transcript"),
    ("a view of a tool not declared", lambda d: d["views"][0].update(tool="valgrind2"),
     "its tool valgrind2 is not declared"),
    ("a relation misspelt", lambda d: d["tools"][0].update(relation="recommend"),
     "relation is one of"),
    ("a skip on a processor by platform.machine()'s name",
     lambda d: d["views"][0].update(skip={"aarch64": "a reason"}),
     "aarch64 is none of Debian's names"),
    ("a column given twice", lambda d: d["key"].append(dict(d["key"][1])),
     f"column {data['key'][1]['id']}: declared twice"),
    ("a column of no view, beside the plain run",
     lambda d: d["key"].append({"id": "valgrind", "name": "v", "promise": "p"}),
     "column valgrind: neither a lab view nor a sanitizer's build"),
    ("a sanitizer's column named as a lab view", lambda d: d["key"].append(
        {"id": d["views"][0]["id"], "name": "s", "promise": "p", "sanitizer": True}),
     "a sanitizer's build is no lab view"),
    ("an environment for a lab view's column",
     lambda d: d["key"][1].update(environment={"A": "1"}), "only a sanitizer's build"),
    ("the plain run's check at a terminal named as a view",
     lambda d: column(d, catalogue.RUN).update(at_terminal=d["views"][0]["id"]),
     f"the plain run's check at a terminal, {data['views'][0]['id']}, is named as another"),
    ("no plain run", lambda d: d["key"].remove(column(d, catalogue.RUN)), "no plain run"),
]
for what, change, said in REFUSED:
    mutated = copy.deepcopy(data)
    change(mutated)
    try:
        lab_views.from_data(mutated, "the catalogue")
        faults.append(f"the reader takes {what}")
    except lab_views.LabError as error:
        if said in str(error):
            print(f"ok: the reader refuses {what}: {error}")
        else:
            faults.append(f"the reader refuses {what}, but says {error}, not {said!r}")

for fault in faults:
    print(f"FAILED: {fault}")
print(f"{len(tools)} tools and {len(entries)} views declared; {len(faults)} faults")
sys.exit(1 if faults else 0)
