# Where a heap block was obtained, from the stack that a valgrind tool
# (DHAT, massif) records for it, told the same way whatever the tool.
import re


def clean(frame):
    """"0x1091F4: main (src/heapdemo.cpp:22)" becomes "main (heapdemo.cpp:22)":
    the address changes from run to run, the directory between compilers."""
    return re.sub(r"^0x[0-9A-Fa-f]+: |(?<=\()[^()]*/", "", frame)


def own(frame):
    return frame.endswith(")") and "(heapdemo.cpp:" in frame


def origin(stack):
    """Where the block was obtained, from its stack of cleaned frames,
    innermost first: the program's frames, and the C library function the
    program called if that obtained it.  The allocator's own frame, which
    some releases of the tools keep, is left out."""
    stack = [frame for frame in stack if "vg_replace_malloc" not in frame
             and "vgpreload_" not in frame]
    first = next(i for i, frame in enumerate(stack) if own(frame))
    path = ", called from ".join(frame for frame in stack[first:] if own(frame))
    if first == 0:
        return f"in {path}"
    return f"by the C library inside {stack[first - 1].split(' ')[0]}, called from {path}"
