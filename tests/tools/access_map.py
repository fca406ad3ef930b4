# Reads the profile that valgrind's DHAT writes (JSON, on standard input)
# and prints, for each heap block: its size and where it was obtained, the
# bytes read and written, and how often each byte was accessed, as runs.
import json
import re
import sys

profile = json.load(sys.stdin)
# "0x1091F4: main (src/heapdemo.cpp:22)" becomes "main (heapdemo.cpp:22)":
# the address changes from run to run, the directory between compilers.
frames = [re.sub(r"^0x[0-9A-Fa-f]+: |(?<=\()[^()]*/", "", frame) for frame in profile["ftbl"]]


def own(frame):
    return frame.endswith(")") and "(heapdemo.cpp:" in frame


def origin(stack):
    """Where the block was obtained: the program's frames, innermost first,
    and the C library function the program called if that obtained it.
    The allocator's own frame, which some releases of DHAT keep, is left
    out."""
    stack = [frame for frame in stack if "vg_replace_malloc" not in frame
             and "vgpreload_dhat" not in frame]
    first = next(i for i, frame in enumerate(stack) if own(frame))
    path = ", called from ".join(frame for frame in stack[first:] if own(frame))
    if first == 0:
        return f"in {path}"
    return f"by the C library inside {stack[first - 1].split(' ')[0]}, called from {path}"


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
