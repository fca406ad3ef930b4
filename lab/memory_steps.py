# Steps through main and bla with "next", one line at a time, and reports
# the memory after each line: the frames with buffer1 and buffer2, and the
# heap blocks, each with its size, where it was obtained and its state.
# gdb itself tells the blocks: a breakpoint on malloc, calloc and free
# records each call's size, its block and each release, without stopping.
# One JSON object per stop goes to standard error.
import json
import sys

import gdb

NAMES = ("buffer1", "buffer2")
FUNCTIONS = ("main", "bla")


def argument(n):
    """The n-th integer argument of the function just entered."""
    registers = ("x0", "x1") if "aarch64" in gdb.selected_frame().architecture().name() \
        else ("rdi", "rsi")
    return int(gdb.selected_frame().read_register(registers[n])) & (2**64 - 1)


blocks = []  # in the order obtained


class Returned(gdb.FinishBreakpoint):
    def __init__(self, call, size):
        super().__init__(gdb.newest_frame(), internal=True)
        self.silent = True
        self.call, self.size = call, size

    def stop(self):
        address = int(self.return_value) if self.return_value is not None else 0
        if address:
            # Where it was obtained: the program's innermost frame, and the
            # C library function that function called, if that obtained it.
            frame, inside = gdb.selected_frame(), None
            while frame is not None and frame.name() not in FUNCTIONS:
                # The C library's own name for it may start with "__".
                inside, frame = (frame.name() or "??").lstrip("_"), frame.older()
            if frame is None:
                return False  # obtained outside the program's functions
            blocks.append({"address": address, "size": self.size, "call": self.call,
                           "function": frame.name(), "line": frame.find_sal().line,
                           "inside": inside, "released": False,
                           "initial": bytes(gdb.selected_inferior().read_memory(address, self.size))})
        return False

    def out_of_scope(self):
        pass


class Call(gdb.Breakpoint):
    def __init__(self, function):
        super().__init__(function, internal=True)
        self.silent = True
        self.function = function

    def stop(self):
        if self.function == "free":
            address = argument(0)
            for block in blocks:
                if block["address"] == address and not block["released"]:
                    block["released"] = True
        elif self.function == "calloc":
            Returned("calloc", argument(0) * argument(1))
        else:
            Returned("malloc", argument(0))
        return False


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


def snapshot(ran):
    frames = []
    frame = gdb.selected_frame()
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
            pointed = next((i for i, block in enumerate(blocks)
                            if block["address"] <= pointer < block["address"] + block["size"]), None)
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
    here = gdb.selected_frame()
    return {"ran": ran, "at": {"function": here.name(), "line": here.find_sal().line},
            "frames": frames, "blocks": shown}


def line_text(line):
    return gdb.execute(f"list {line},{line}", to_string=True).split("\t", 1)[1].strip()


gdb.execute("set pagination off")
gdb.execute("break main", to_string=True)
gdb.execute("run", to_string=True)
# From main on: the blocks the C library took before it are not the program's.
for function in ("malloc", "calloc", "free"):
    Call(function)
gdb.execute("break bla", to_string=True)

ran = None
while True:
    try:
        frame = gdb.selected_frame()
    except gdb.error:
        break  # the program has ended
    if frame.name() not in FUNCTIONS:
        break
    print(json.dumps(snapshot(ran)), file=sys.stderr)
    sal = frame.find_sal()
    ran = {"function": frame.name(), "line": sal.line, "text": line_text(sal.line)}
    gdb.execute("next", to_string=True)
