"""Reads the profile that valgrind's DHAT writes (JSON, on standard input)
and prints, for each heap block: its size and where it was obtained, the
bytes read and written, and how often each byte was accessed, as runs."""
import json
import sys

from heapdemo_lab.readers.heap_sites import clean, not_a_profile, origin

def read(text):
    """The profile's blocks: (bytes, where obtained, bytes read, bytes
    written, each byte's count of accesses or None)."""
    try:
        profile = json.loads(text)
    except ValueError:
        not_a_profile("access_map.py", "DHAT", text)
    frames = [clean(frame) for frame in profile["ftbl"]]
    for point in profile["pps"]:
        counts = expand(point["acc"]) if "acc" in point else None
        yield (point["tb"], origin([frames[i] for i in point["fs"]]), point["rb"], point["wb"],
               counts, point["tbk"])


def expand(counts):
    """DHAT's run-length form, where -n means that the next count repeats n
    times, as one count a byte."""
    expanded, i = [], 0
    while i < len(counts):
        if counts[i] < 0:
            expanded += [counts[i + 1]] * -counts[i]
            i += 2
        else:
            expanded.append(counts[i])
            i += 1
    return expanded


def runs(expanded):
    """One count a byte, as lines of byte ranges."""
    lines, start = [], 0
    for end in range(1, len(expanded) + 1):
        if end == len(expanded) or expanded[end] != expanded[start]:
            where = f"byte {start}" if end - start == 1 else f"bytes {start}-{end - 1}"
            n = expanded[start]
            lines.append(f"    {where}: {n} access{'' if n == 1 else 'es'}")
            start = end
    return lines


def report(blocks):
    """The blocks, as the lines this reader prints."""
    lines = []
    for size, where, read_bytes, written, counts, count in blocks:
        lines.append(f"{size} bytes in {count} block, obtained {where}")
        lines.append(f"    read {read_bytes} bytes, written {written} bytes")
        if counts is not None:
            lines += runs(counts)
        else:
            lines.append("    no access map: DHAT maps only blocks of up to 1024 bytes")
    return lines


def main():
    print("\n".join(report(read(sys.stdin.read()))))
    return 0
