# What the lab's gdb readers share: the program run to the calloc that bla
# calls, the heap blocks that main and bla obtain, and how the program
# ended.  Reports go to standard error, apart from gdb's own messages.
import signal
import sys

import gdb

# The program's own functions.
FUNCTIONS = ("main", "bla")


def report(text):
    print(text, file=sys.stderr)


def argument(n):
    """The n-th integer argument of the function just entered."""
    registers = ("x0", "x1", "x2") if "aarch64" in gdb.selected_frame().architecture().name() \
        else ("rdi", "rsi", "rdx")
    return int(gdb.selected_frame().read_register(registers[n])) & (2**64 - 1)


def returned():
    """What the function just returned from gave back, as an integer: read
    from its register, since an allocator without debugging information,
    as a sanitizer's is, gives gdb no type for it."""
    register = "x0" if "aarch64" in gdb.selected_frame().architecture().name() else "rax"
    return int(gdb.selected_frame().read_register(register)) & (2**64 - 1)


# The blocks that main and bla obtain, in the order obtained: each with
# its address, size, the call ("malloc" or "calloc"), the program's
# function and line that obtained it, the C library function inside which
# it was obtained (None where the program called malloc or calloc
# itself), whether it is released, and its bytes as it was handed over.
blocks = []
# Called with a block as it is handed over, and as it is released.
when_obtained, when_released = [], []


class _Returned(gdb.FinishBreakpoint):
    def __init__(self, call, size):
        super().__init__(gdb.newest_frame(), internal=True)
        self.silent = True
        self.call, self.size = call, size

    def stop(self):
        address = int(self.return_value) if self.return_value is not None else returned()
        if address:
            # Where it was obtained: the program's innermost frame, and the
            # C library function that function called, if that obtained it.
            frame, inside = gdb.selected_frame(), None
            while frame is not None and frame.name() not in FUNCTIONS:
                # The C library's own name for it may start with "__".
                inside, frame = (frame.name() or "??").lstrip("_"), frame.older()
            if frame is None:
                return False  # obtained outside the program's functions
            block = {"address": address, "size": self.size, "call": self.call,
                     "function": frame.name(), "line": frame.find_sal().line,
                     "inside": inside, "released": False,
                     "initial": bytes(gdb.selected_inferior().read_memory(address, self.size))}
            blocks.append(block)
            for hook in when_obtained:
                hook(block)
        return False

    def out_of_scope(self):
        pass


class _Called(gdb.Breakpoint):
    def __init__(self, function):
        super().__init__(function, internal=True)
        self.silent = True
        self.function = function

    def stop(self):
        if self.function == "free":
            address = argument(0)
            for block in blocks:
                if block["address"] == address and not block["released"]:
                    for hook in when_released:
                        hook(block)
                    block["released"] = True
        elif self.function == "calloc":
            _Returned("calloc", argument(0) * argument(1))
        else:
            _Returned("malloc", argument(0))
        return False


def track_blocks():
    """From here on, records each block that malloc or calloc hands to main
    or bla, and its release, by breakpoints that never stop the program.
    Called in main: the blocks the C library took before it are not the
    program's."""
    for function in ("malloc", "calloc", "free"):
        _Called(function)


def block_of(pointer):
    """The index of the block that holds the address, or None."""
    return next((i for i, block in enumerate(blocks)
                 if block["address"] <= pointer < block["address"] + block["size"]), None)


def own(block):
    """Whether the block is one the program asked for, itself or by new,
    not one the C library took for its own use (a stream's buffer)."""
    return block["inside"] is None or block["inside"].startswith("operator new")


def obtained(block):
    """Where the block was obtained, in words."""
    where = f"{block['function']} (heapdemo.cpp:{block['line']})"
    if block["inside"] is None:
        return f"{block['size']} bytes obtained in {where}"
    return f"{block['size']} bytes obtained inside {block['inside']}, called from {where}"


def run_to_calloc_in_bla(otherwise):
    """The program run to main, its blocks tracked from there, and on to bla
    and into its calloc.  Where bla calls none, OTHERWISE is reported, the
    program killed, and the reader ends."""
    gdb.execute("set pagination off")
    gdb.execute("tbreak main", to_string=True)
    gdb.execute("run", to_string=True)
    track_blocks()
    gdb.execute("tbreak bla", to_string=True)
    gdb.execute("continue", to_string=True)
    gdb.execute("advance calloc", to_string=True)
    if "calloc" not in (gdb.selected_frame().name() or ""):
        report(otherwise)
        gdb.execute("kill", to_string=True)
        raise SystemExit


def report_end():
    """Runs the program to its end, and says how it ended."""
    if gdb.selected_inferior().pid:
        gdb.execute("continue", to_string=True)
    killed_by = gdb.convenience_variable("_exitsignal")
    if killed_by is not None:
        report(f"killed by {signal.Signals(int(killed_by)).name}")
    else:
        report(f"exit code {gdb.convenience_variable('_exitcode')}")
