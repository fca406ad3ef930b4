# Reads the profile that valgrind's DHAT writes (JSON, on standard input)
# and prints, for each heap block: its size and where it was obtained, the
# bytes read and written, and how often each byte was accessed, as runs.
import json
import sys

sys.dont_write_bytecode = True  # nothing written beside the installed lab
from heap_sites import clean, not_a_profile, origin

text = sys.stdin.read()
try:
    profile = json.loads(text)
except ValueError:
    not_a_profile("access_map.py", "DHAT", text)
frames = [clean(frame) for frame in profile["ftbl"]]


def runs(counts):
    """DHAT's run-length form, where -n means that the next count repeats n
    times, as lines of byte ranges."""
    expanded, i = [], 0
    while i < len(counts):
        if counts[i] < 0:
            expanded += [counts[i + 1]] * -counts[i]
            i += 2
        else:
            expanded.append(counts[i])
            i += 1
    lines, start = [], 0
    for end in range(1, len(expanded) + 1):
        if end == len(expanded) or expanded[end] != expanded[start]:
            where = f"byte {start}" if end - start == 1 else f"bytes {start}-{end - 1}"
            n = expanded[start]
            lines.append(f"    {where}: {n} access{'' if n == 1 else 'es'}")
            start = end
    return lines


for point in profile["pps"]:
    stack = [frames[i] for i in point["fs"]]
    print(f"{point['tb']} bytes in {point['tbk']} block, obtained {origin(stack)}")
    print(f"    read {point['rb']} bytes, written {point['wb']} bytes")
    if "acc" in point:
        print("\n".join(runs(point["acc"])))
    else:
        print("    no access map: DHAT maps only blocks of up to 1024 bytes")
