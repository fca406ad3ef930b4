"""The list of views against what it declares them for: every transcript
of the lab and every tool of the guide's blocks is declared, each
declared view runs the tool it says, and every tool's package that the
package recommends or suggests is installed by the README's install line
for the tests and by the doctor's package test (CI takes them from the
list itself)."""

import glob
import os
import re
import sys

source_dir = sys.argv[1]
sys.path.insert(0, os.path.join(source_dir, "lab"))
import transcript  # noqa: E402

faults = []
tools, views = transcript.declared(os.path.join(source_dir, "lab", "views"))

lab = sorted(os.path.basename(path) for path in glob.glob(os.path.join(source_dir, "lab", "*.t")))
GUIDE = "GUIDE.md"
declared_lab = [name for name, _, _ in views if name != GUIDE]
for name in lab:
    if declared_lab.count(name) != 1:
        faults.append(f"lab/{name} is declared {declared_lab.count(name)} times, not once")
for name, tool, _ in views:
    if tool not in tools:
        faults.append(f"{name}: its tool {tool} is not declared")
    if name != GUIDE:
        path = os.path.join(source_dir, "lab", name)
        if not os.path.exists(path):
            faults.append(f"{name} is declared, but there is no lab/{name}")
            continue
        for view in transcript.transcripts(path):
            if transcript.tool_of(view.command) != tool:
                faults.append(f"{name} runs {transcript.tool_of(view.command)}, not {tool}")

guide = os.path.join(source_dir, GUIDE)
in_guide = {transcript.tool_of(view.command) for view in transcript.transcripts(guide)}
declared_guide = [tool for name, tool, _ in views if name == GUIDE]
for tool in sorted(in_guide | set(declared_guide)):
    if tool not in in_guide:
        faults.append(f"{GUIDE} is declared for {tool}, but no block of it runs {tool}")
    elif declared_guide.count(tool) != 1:
        faults.append(f"{GUIDE}'s blocks that run {tool} are declared "
                      f"{declared_guide.count(tool)} times, not once")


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

for fault in faults:
    print(f"FAILED: {fault}")
print(f"{len(tools)} tools and {len(views)} views declared; {len(faults)} faults")
sys.exit(1 if faults else 0)
