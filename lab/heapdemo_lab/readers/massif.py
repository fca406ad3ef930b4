"""Reads the file that valgrind's massif writes (on standard input) and
prints the heap over time: at each step, the bytes the program has asked
for and are not yet released, and which block came or went, told by where
it was obtained.  The allocator's own overhead ("extra-heap") and the time
axis are the C library's and valgrind's, and are left out."""
import re
import sys

from heapdemo_lab.readers.heap_sites import clean, not_a_profile, origin


def snapshots(lines):
    """Each snapshot's total and its blocks, as {where obtained: bytes}."""
    snapshot = None
    for line in lines:
        if line.startswith("snapshot="):
            if snapshot:
                yield snapshot
            snapshot = {"sites": {}, "stack": []}
        elif line.startswith(("mem_heap_B=", "heap_tree=")):
            key, _, value = line.partition("=")
            snapshot[key] = int(value) if value.isdigit() else value
        elif re.match(r" *n\d+: ", line):
            # A node of the allocation tree: its depth is its indentation;
            # a node without children (n0) is one allocation site.
            depth = len(line) - len(line.lstrip())
            children, size, frame = re.match(r" *n(\d+): (\d+) (.*)", line).groups()
            snapshot["stack"][depth:] = [clean(frame)]
            if children == "0" and depth > 0 and int(size) > 0:
                stack = snapshot["stack"][1:]
                site = origin(stack)
                snapshot["sites"][site] = snapshot["sites"].get(site, 0) + int(size)
    if snapshot:
        yield snapshot


def changes(text):
    """Each step: the bytes in use after it, the bytes that came (+) or
    went (-), where that block was obtained, and whether it is the peak."""
    steps = list(snapshots(text.splitlines()))
    if not steps:
        not_a_profile("heap_over_time.py", "massif", text)
    peak = next((s["mem_heap_B"] for s in steps if s.get("heap_tree") == "peak"), None)
    before = {}
    for step in steps:
        if step.get("heap_tree") == "peak" or step["sites"] == before:
            continue
        for site in sorted(set(before) | set(step["sites"]), key=str):
            change = step["sites"].get(site, 0) - before.get(site, 0)
            if change:
                yield step["mem_heap_B"], change, site, step["mem_heap_B"] == peak and change > 0
        before = step["sites"]


def report(steps):
    """The steps, as the lines this reader prints."""
    lines = [f"{0:>6} bytes in use at the start"]
    for in_use, change, site, peak in steps:
        mark = ", the peak" if peak else ""
        lines.append(f"{in_use:>6} bytes in use{mark}: {change:+} bytes obtained {site}")
    return lines


def main():
    print("\n".join(report(changes(sys.stdin.read()))))
    return 0
