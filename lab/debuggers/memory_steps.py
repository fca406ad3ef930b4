# Steps through main and bla with "next", one line at a time, and reports
# the memory after each line: the frames with buffer1 and buffer2, and the
# heap blocks, each with its size, where it was obtained and its state.
# gdb itself tells the blocks: a breakpoint on malloc, calloc and free
# records each call's size, its block and each release, without stopping;
# one on strncpy records each copy's block and bound.  One JSON object per
# stop goes to standard error, and one more if the program ends inside a
# line of main or bla: killed by a signal, or exited there.
import importlib.util
import json
import os
import sys

import gdb

# gdb runs a script with no folder of its own on the path: its helper
# beside it is loaded by name, and nothing is written beside it.
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location(
    "gdb_program", os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_program.py"))
gdb_program = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gdb_program)

NAMES = ("buffer1", "buffer2")
FUNCTIONS = gdb_program.FUNCTIONS
argument, blocks, block_of = gdb_program.argument, gdb_program.blocks, gdb_program.block_of
copies = []  # each strncpy: into which block, where in it, its bound


class Copied(gdb.Breakpoint):
    """The program's own call of strncpy, at its PLT: the C library chooses
    its strncpy at run time, and a breakpoint there would stop in the
    chooser."""

    def __init__(self):
        super().__init__("strncpy@plt", internal=True)
        self.silent = True

    def stop(self):
        copy(argument(0), argument(1), argument(2))
        return False


def copy(destination, source, bound):
    """Records a strncpy: its bound, and the length of the text it copies."""
    memory, length = gdb.selected_inferior(), 0
    while length < bound and memory.read_memory(source + length, 1).tobytes() != b"\0":
        length += 1
    index = block_of(destination)
    copies.append({"block": index, "bound": bound, "length": length,
                   "offset": None if index is None else destination - blocks[index]["address"]})


def on_the_stack(pointer):
    """Where on the stack the address is: "in F's frame" for a frame of the
    program's, "in a returned frame" below the innermost frame, or None
    when it is not on the stack."""
    mappings = gdb.execute("info proc mappings", to_string=True).splitlines()
    # gdb 16 ends each line with a space.
    stack = next((line.split() for line in mappings if line.split()[-1:] == ["[stack]"]), None)
    if stack is None or not int(stack[0], 16) <= pointer < int(stack[1], 16):
        return None
    frame = gdb.newest_frame()
    if pointer < int(frame.read_register("sp")):
        return "in a returned frame"
    while frame is not None:
        older = frame.older()
        if older is None or pointer < int(older.read_register("sp")):
            return f"in {frame.name()}'s frame"
        frame = older
    return None


def state(block):
    """The block's state, and the text it holds, if it holds one."""
    if block["released"]:
        return "released", None
    now = bytes(gdb.selected_inferior().read_memory(block["address"], block["size"]))
    if block["call"] == "malloc" and now == block["initial"]:
        return "uninitialised", None
    if not any(now):
        return "zero-filled", None
    text = now.split(b"\0", 1)[0]
    if text and now[len(text):] == bytes(len(now) - len(text)):
        return "holds the text", text.decode("ascii", "backslashreplace")
    return "written", None


def program_frame():
    """The innermost frame of main or bla, or None."""
    frame = gdb.newest_frame()
    while frame is not None and frame.name() not in FUNCTIONS:
        frame = frame.older()
    return frame


def snapshot(ran):
    frames = []
    frame = program_frame()
    while frame is not None and frame.name() in FUNCTIONS:
        variables = {}
        line = frame.find_sal().line
        for name in NAMES:
            try:
                symbol = gdb.lookup_symbol(name, frame.block())[0]
                pointer = int(frame.read_var(name))
            except (gdb.error, ValueError):
                continue
            if symbol is None:
                continue
            if line <= symbol.line:
                # Its line has not run yet: what it holds is no value of
                # the program's.
                variables[name] = "not set yet"
                continue
            pointed = block_of(pointer)
            if pointer and pointed is None:
                pointed = on_the_stack(pointer)
            variables[name] = "null" if pointer == 0 else pointed
        frames.append({"function": frame.name(), "variables": variables})
        frame = frame.older()
    shown = []
    for block in blocks:
        entry = {key: block[key] for key in ("size", "call", "function", "line", "inside")}
        entry["state"], text = state(block)
        if text is not None:
            entry["text"] = text
        shown.append(entry)
    here = program_frame()
    return {"ran": ran, "at": {"function": here.name(), "line": here.find_sal().line},
            "frames": frames, "blocks": shown, "copies": copies}


def line_text(line):
    return gdb.execute(f"list {line},{line}", to_string=True).split("\t", 1)[1].strip()


gdb.execute("set pagination off")
gdb.execute("break main", to_string=True)
gdb.execute("run", to_string=True)
# From main on: the blocks the C library took before it are not the program's.
gdb_program.track_blocks()
Copied()
gdb.execute("break bla", to_string=True)

ended = {}
gdb.events.exited.connect(lambda event: ended.setdefault(
    "end", f"exited with status {getattr(event, 'exit_code', '?')}"))
gdb.events.stop.connect(lambda event: isinstance(event, gdb.SignalEvent) and ended.setdefault(
    "end", f"killed by {event.stop_signal}"))

ran, last = None, None
while True:
    try:
        frame = gdb.selected_frame()
    except gdb.error:
        break  # the program has ended
    if ended or frame.name() not in FUNCTIONS:
        break
    last = snapshot(ran)
    print(json.dumps(last), file=sys.stderr)
    sal = frame.find_sal()
    ran = {"function": frame.name(), "line": sal.line, "text": line_text(sal.line)}
    gdb.execute("next", to_string=True)

if ended and last is not None:
    # The line that ran last did not come back: the blocks as they stand,
    # or, once the process is gone, as they were with the releases since.
    if gdb.selected_inferior().pid and program_frame() is not None:
        end = snapshot(ran)
    else:
        end = dict(last, ran=ran, at=None, frames=[], copies=copies)
        end["blocks"] = [dict(shown, state="released") if block["released"] else shown
                         for shown, block in zip(last["blocks"], blocks)]
    end["end"] = ended["end"]
    print(json.dumps(end), file=sys.stderr)
