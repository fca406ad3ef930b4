"""The transcripts that hold the views, and the Markdown files that show
them.

A transcript holds a command line, written `$ command`, and the output it
must print (standard output and standard error together, as a terminal
shows them); lines starting with `#` above the command say what to notice.
A line of the output that ends with "  # promise" carries what the view
exists to show: it must survive the filter unchanged, and the tool must
print it itself, with only the places (paths, process ids, addresses and
spacing) told apart.  Commands name the program as ./build/default/heapdemo,
relative to the source tree; the program under test stands in for it.

A Markdown file holds one transcript in each ```console block, titled by the
heading above it.  A block below the line "<!-- view: NAME -->" shows the
lab's view NAME as a learner sees it: it must say what that view says.
"""

import os
import re
import shlex

from heapdemo_lab import filter

class View:
    """A transcript: its name, its title, its command, the output it must
    print, which of its lines carry its promise (by index), and, for a
    guide's block, the lab's view it shows."""

    def __init__(self, name, title, command, expected, promise_at, shows=None):
        self.name, self.title, self.command = name, title, command
        self.expected, self.promise_at, self.shows = expected, promise_at, shows
        self.not_on = {}

    def promises(self, program, source_dir, machine=None):
        """The lines that carry the view's promise, with only the places
        replaced, and one space for many."""
        lines = filter.as_printed(self.expected, program, source_dir, tool_of(self.command),
                                  machine)
        return [lines[i] for i in self.promise_at]


PROMISE = re.compile(r"  # promise$")
SHOWS = re.compile(r"^<!-- view: ([\w.-]+) -->$")


def transcripts(path):
    """Yield a View for each transcript in the file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith(".md"):
        title, shows, found = None, None, []
        for match in re.finditer(r"^#+ ([^\n]*)$|^(<!-- view: [^\n]* -->)$|^```console\n(.*?)^```$",
                                 text, re.S | re.M):
            if match.group(1) is not None:
                title = match.group(1)
            elif match.group(2) is not None:
                shows = SHOWS.match(match.group(2)).group(1)
            else:
                found.append((title, title, match.group(3), shows))
                shows = None
    else:
        name = os.path.basename(path)
        found = [(name, None, text, None)]
    for name, title, block, shows in found:
        while block.startswith("#"):
            block = block.partition("\n")[2]
        first, _, rest = block.partition("\n")
        if not first.startswith("$ "):
            raise SystemExit(f"{path}: a transcript starts with '$ command': {first!r}")
        lines, promise_at = [], []
        for line in rest.splitlines():
            if PROMISE.search(line):
                line = PROMISE.sub("", line)
                promise_at.append(len(lines))
            lines.append(line)
        yield View(name, title, first[2:], "".join(line + "\n" for line in lines), promise_at,
                   shows)


def lab_views(entries):
    """The View of each declared view, with where it cannot hold."""
    found = []
    for entry in entries:
        (view,) = transcripts(entry.path)
        view.not_on = entry.not_on
        found.append(view)
    return found


def tool_of(command):
    """The tool a command starts: its first word after any variables set
    for it, or the program itself."""
    words = shlex.split(command)
    first = next(word for word in words if not re.match(r"\w+=", word))
    return filter.ITSELF if first == filter.PROGRAM else os.path.basename(first)


