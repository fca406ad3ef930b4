"""The views the doctor runs and the tools they start, as the lab's
catalogue declares them, each view titled as the guide titles it."""

from heapdemo_lab import views as lab
from heapdemo_lab.transcript import lab_views, transcripts

# The tools that views start, each with the Debian package that brings it;
# a view whose tool the package only suggests does not fail without it.
TOOLS, ENTRIES = lab.default().TOOLS, list(lab.default().VIEWS.values())
# Tools that run the program under ptrace, and those that also stop it.
TRACERS = {name for name, tool in TOOLS.items() if tool.ptrace}
DEBUGGERS = {name for name, tool in TOOLS.items() if tool.kind == "debugger"}


def views(guide):
    """The lab's views, but the package's own programs (the doctor itself),
    each titled as the guide's heading above its block, where the guide
    shows it, and otherwise as the catalogue declares it."""
    titles = {view.shows: view.title for view in transcripts(guide) if view.shows}
    entries = [entry for entry in ENTRIES if TOOLS[entry.tool].relation != "itself"]
    found = lab_views(entries)
    for entry, view in zip(entries, found):
        view.title = titles.get(entry.transcript) or entry.title
        if view.title is None:
            raise SystemExit(f"heapdemo-doctor: {entry.id} has no title: neither the guide "
                             f"shows it nor the lab's catalogue names it")
    return found
