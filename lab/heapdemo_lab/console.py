"""What the lab's commands share at their edges: a standard output that is
closed, or where every write fails, and a temporary folder that cannot be
written, are said once, in one line, on standard error, with exit status
2, and never as a traceback; an empty PATH is the system's own."""

import os
import sys

# The status of a command that could not do its work.
FAILED = 2
# Where the programs are when PATH says nothing.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"


class Output:
    """Standard output, as the command writes to it, keeping the error of
    a write or a flush that failed."""

    def __init__(self, stream):
        self.stream, self.error = stream, None

    def write(self, text):
        return self.attempt(self.stream.write, text)

    def flush(self):
        return self.attempt(self.stream.flush)

    def attempt(self, action, *args):
        try:
            return action(*args)
        except OSError as error:
            self.error = error
            raise

    def __getattr__(self, name):
        return getattr(self.stream, name)


def run(main, name):
    """MAIN's exit status, or FAILED where its words could not be written."""
    if sys.stdout is None:
        say(name, "standard output is closed: there is nowhere to write to")
        return FAILED
    if not os.environ.get("PATH"):
        os.environ["PATH"] = SYSTEM_PATH
    output = sys.stdout = Output(sys.stdout)
    try:
        status = main()
        sys.stdout.flush()
    except OSError as error:
        if error is not output.error:
            raise
        # A reader that has had enough, as head has, needs no word.
        if not isinstance(error, BrokenPipeError):
            say(name, f"cannot write to standard output: {error.strerror or error}")
        # What is left in the stream's buffer goes nowhere, so that nothing
        # fails again at exit.
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, output.stream.fileno())
        os.close(null)
        return FAILED
    except KeyboardInterrupt:
        return 130
    return status


def unusable_temporary_folder():
    """Why TMPDIR, where the tools make their files, cannot serve, or None."""
    folder = os.environ.get("TMPDIR")
    if folder and not (os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK)):
        return (f"TMPDIR is {folder}, which is not a folder this user may write to: the "
                f"tools make their files there; give another, or unset it")
    return None


def say(name, words):
    if sys.stderr is not None:
        print(f"{name}: {words}", file=sys.stderr)
