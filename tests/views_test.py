"""The list of views against what it declares them for: every transcript
of the lab is declared once and runs the tool it says; every block of
program output in the documents shows a declared view, with its command,
and says what the view says; and every tool's package that the package
recommends or suggests is installed by the README's install line for the
tests and by the doctor's package test (CI takes them from the list
itself)."""

import difflib
import glob
import os
import re
import sys
import tempfile

from heapdemo_lab import declared as lab_list
from heapdemo_lab import filter
from heapdemo_lab.transcript import tool_of, transcripts

source_dir = sys.argv[1]

faults = []
tools, entries = lab_list.declared()
declared = {entry.name: entry for entry in entries}

for path in sorted(glob.glob(os.path.join(lab_list.TRANSCRIPTS, "*.t"))):
    if os.path.basename(path) not in declared:
        faults.append(f"lab/views/{os.path.basename(path)} is not declared")
lab = {}
for entry in entries:
    if not os.path.exists(entry.path):
        faults.append(f"{entry.name} is declared, but there is no lab/views/{entry.name}")
        continue
    (lab[entry.name],) = transcripts(entry.path)
    if tool_of(lab[entry.name].command) != entry.tool:
        faults.append(f"{entry.name} runs {tool_of(lab[entry.name].command)}, "
                      f"not {entry.tool}")
    if not lab[entry.name].promise_at:
        faults.append(f"{entry.name} marks no line as its promise")

# A view is named by the guide's heading above its block, or, where the
# guide does not show it, by the title the list gives it: one or the other.
in_guide = {block.shows for block in transcripts(os.path.join(source_dir, "GUIDE.md"))
            if block.shows and block.title}
for entry in entries:
    if (entry.name in in_guide) == (entry.title is not None):
        faults.append(f"{entry.name}: " + ("the guide shows it, and the list titles it too"
                                           if entry.title else
                                           "the guide does not show it, and the list gives it "
                                           "no title"))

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


def read(path):
    with open(os.path.join(source_dir, path), encoding="utf-8") as f:
        return f.read()


installers = {
    "the README's apt-get install lines":
        " ".join(re.findall(r"^apt-get install (.*)$", read("README.md"), re.M)).split(),
    "debian/tests/control's doctor test": re.split(
        r"[,\s]+", re.search(r"^Tests: doctor\nDepends: (.*)$", read("debian/tests/control"),
                             re.M).group(1)),
}
for tool in tools.values():
    if tool.relation not in ("recommends", "suggests"):
        continue
    for where, packages in installers.items():
        if tool.package not in packages:
            faults.append(f"{where} does not install {tool.package}, which brings {tool.name}")

# A list that declares a tool or a view twice is refused, saying so.
with tempfile.TemporaryDirectory() as folder:
    for kind, lines in (("tool", ["tool a b recommends -", "tool a c recommends -"]),
                        ("view", ["tool a b recommends -", "view x.t a - -", "view x.t a - -"])):
        path = os.path.join(folder, "views.list")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))
        try:
            lab_list.declared(path)
            said = "nothing"
        except SystemExit as error:
            said = str(error)
        if not said.endswith(f"the {kind} {lines[-1].split()[1]} is declared twice"):
            faults.append(f"a {kind} declared twice: the list's reader says {said!r}")

for fault in faults:
    print(f"FAILED: {fault}")
print(f"{len(tools)} tools and {len(entries)} views declared; {len(faults)} faults")
sys.exit(1 if faults else 0)
