"""Where a heap block was obtained, from the stack that a valgrind tool
(DHAT, massif) records for it, told the same way whatever the tool."""
import re


def clean(frame):
    """"0x1091F4: main (src/heapdemo.cpp:22)" becomes "main (heapdemo.cpp:22)":
    the address changes from run to run, the directory between compilers."""
    return re.sub(r"^0x[0-9A-Fa-f]+: |(?<=\()[^()]*/", "", frame)


def own(frame):
    return frame.endswith(")") and "(heapdemo.cpp:" in frame


def outside(stack):
    """The first frame's function, or where its function has no name, its
    library without the version."""
    if not stack:
        return "???"
    function = stack[0].split(" ")[0]
    library = re.search(r"\(([^()]*?\.so)[.\d]*\)$", stack[0])
    return library.group(1) if function == "???" and library else function


def origin(stack):
    """Where the block was obtained, from its stack of cleaned frames,
    innermost first: the program's frames, and the C library function the
    program called if that obtained it.  The allocator's own frame, which
    some releases of the tools keep, is left out."""
    stack = [frame for frame in stack if "vg_replace_malloc" not in frame
             and "vgpreload_" not in frame]
    first = next((i for i, frame in enumerate(stack) if own(frame)), None)
    if first is None:
        # Obtained before main or after it, by a library of the process.
        return f"outside the program, in {outside(stack)}"
    path = ", called from ".join(frame for frame in stack[first:] if own(frame))
    if first == 0:
        return f"in {path}"
    return f"by the C library inside {stack[first - 1].split(' ')[0]}, called from {path}"


def not_a_profile(reader, tool, text):
    """Stop, with what stood in the place of the tool's file: often the
    tool's own report of how it failed."""
    shown = "\n".join(text.strip().splitlines()[:6])
    if not shown:
        raise SystemExit(f"{reader}: this is not a {tool} file: it is empty, as when the "
                         f"tool could not run")
    raise SystemExit(f"{reader}: this is not a {tool} file; it reads:\n{shown}")
