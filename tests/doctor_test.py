#!/usr/bin/env python3
"""heapdemo-doctor on a good machine, and on machines made bad on purpose:
each fixture makes one cause happen, and the doctor must name that cause
for the views it breaks, and fail; a missing optional tool, or addresses
that gdb cannot keep from being random, must not fail.

    doctor_test.py plain|mount-namespace DOCTOR DENY_SYSCALLS

"plain" runs the machines that need nothing of this one; "mount-namespace"
those made in a mount namespace of their own, which exits 77 (skipped),
saying why, where none can be made: in a chroot whose root directory is
not a mount point, or for a user without user namespaces.
"""

import atexit
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from ctest_unittest import main

DOCTOR = DENY = work = None


def without(tool):
    """A PATH on which every program of this one is found but the tool."""
    bin_dir = os.path.join(work, f"without-{tool}")
    os.mkdir(bin_dir)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            link = os.path.join(bin_dir, name)
            if name != tool and not os.path.lexists(link):
                os.symlink(os.path.join(directory, name), link)
    return {"PATH": bin_dir}


def stand_in(tool, script):
    """A PATH on which the tool is this script, which may call the real one."""
    bin_dir = os.path.join(work, f"stand-in-{tool}-{len(os.listdir(work))}")
    os.mkdir(bin_dir)
    path = os.path.join(bin_dir, tool)
    with open(path, "w") as f:
        f.write(textwrap.dedent(script).replace("REAL", shutil.which(tool)))
    os.chmod(path, 0o755)
    return {"PATH": bin_dir + os.pathsep + os.environ["PATH"]}


def as_root(command):
    """Run as root of a new user namespace where this is not root already."""
    return command if os.geteuid() == 0 else ["unshare", "--map-root-user"] + command


# lldb on a machine whose watchpoints never fire: each one is disabled as
# soon as it is set.
NO_WATCH = """\
    #!/usr/bin/env python3
    import os, sys
    args = sys.argv[1:]
    i = args.index("-s") + 1
    with open(args[i]) as f:
        lines = f.read().splitlines()
    edited = os.path.join(os.environ["TMPDIR"], "no-watch.lldb")
    with open(edited, "w") as f:
        for line in lines:
            f.write(line + "\\n")
            if line.startswith("watchpoint set"):
                f.write("watchpoint disable\\n")
    args[i] = edited
    os.execv("REAL", ["lldb"] + args)
"""

# valgrind on an emulated CPU that advertises an instruction it cannot
# translate: its own words, and the signal it ends with.
EMULATED = """\
    #!/bin/sh
    echo 'disInstr(arm64): unhandled instruction 0xD53B4200' >&2
    echo '==1== valgrind: Unrecognised instruction at address 0x4020ec8.' >&2
    kill -ILL $$
"""

# A view that leaves its file in the working directory.
LEAVES_A_FILE = """\
    #!/bin/sh
    : >massif.out.1
    exec REAL "$@"
"""

# strace that prints something else.
OTHER_OUTPUT = """\
    #!/bin/sh
    { REAL "$@" 2>&1 >&3 | sed 's/= 28$/= 27/' >&2; } 3>&1
"""

# uftrace that dies after the whole tree, as it does on some machines, but
# by a signal that no known fault of uftrace's explains.
DIES_AT_EXIT = """\
    #!/bin/sh
    REAL "$@"
    echo 'WARN: child terminated by signal: 11: Segmentation fault' >&2
    exit 2
"""

# gdb that says it cannot turn address-space randomisation off.
SAYS_RANDOM = """\
    #!/bin/sh
    echo 'warning: Error disabling address space randomization: Operation not permitted'
    exec REAL "$@"
"""

# gdb that shows another line after finish, and all it says on its
# standard output, where the lab's views throw it away.
OTHER_LINE = """\
    #!/bin/sh
    REAL "$@" 2>&1 | sed 's/^26\t/27\t/'
"""


def in_mount_namespace(setup, *wrapper):
    """Run, through WRAPPER if given, with SETUP done as root of a mount
    namespace of its own."""
    return as_root(["unshare", "--mount", "sh", "-c", setup + ' && exec "$@"', "sh", *wrapper])


def plain_cases():
    """(case, command prefix, environment, view that must show, its words,
    status) for the machines that need nothing of this one."""
    return [
        ("a good machine", [], {}, "the call trace (ltrace)", "works", 0),
        ("ltrace not installed", [], without("ltrace"),
         "the call trace (ltrace)", "ltrace is not installed: apt install ltrace", 1),
        ("lldb not installed, which is optional", [], without("lldb"),
         "the second debugger (lldb)", "optional:", 0),
        ("a tool that prints something else", [], stand_in("strace", OTHER_OUTPUT),
         "the system calls (strace)", "+write(1, \"asdfasdfasdfdasfdasfasdfasd\\n\", 28) = 27", 1),
        ("a tool that dies at exit", [], stand_in("uftrace", DIES_AT_EXIT),
         "the call tree (uftrace)", "+WARN: child terminated by signal: 11: Segmentation fault", 1),
        ("a view that leaves a file", [], stand_in("valgrind", LEAVES_A_FILE),
         "the heap checker (valgrind)", "it left massif.out.1 in the working directory", 1),
        ("ptrace refused by seccomp", [DENY, "ptrace", "--"], {},
         "the debugger (gdb)", "ptrace is refused by a seccomp filter", 1),
        ("personality refused, to gdb", [DENY, "personality", "--"], {},
         "the debugger (gdb)", "works, with random addresses: the debugger (gdb)", 0),
        ("personality refused, to lldb", [DENY, "personality", "--"], {},
         "the second debugger (lldb)",
         "address-space randomisation cannot be turned off here (personality() is refused), "
         "and lldb's run then does not start the program", 1),
        ("personality refused, and gdb shows something else",
         [DENY, "personality", "--"], stand_in("gdb", OTHER_LINE), "the debugger (gdb)",
         "differs: the debugger (gdb): exit status 0; gdb's warning that addresses stay random "
         "is left out", 1),
        ("personality refused, and a gdb view differs without the warning",
         [DENY, "personality", "--"], stand_in("gdb", OTHER_LINE), "each line of main, stepped (gdb)",
         "differs: each line of main, stepped (gdb): exit status 0", 1),
        ("gdb's warning on randomisation where it can be turned off", [], stand_in("gdb", SAYS_RANDOM),
         "the debugger (gdb)", "cannot run here: the debugger (gdb): address-space randomisation", 1),
        ("hardware watchpoints that never fire", [], stand_in("lldb", NO_WATCH),
         "the second debugger (lldb)", "hardware watchpoints never fire", 1),
        ("an emulated CPU", [], stand_in("valgrind", EMULATED),
         "the heap checker (valgrind)", "valgrind cannot run this machine's code", 1),
    ]


def mount_namespace_cases():
    """The machines made in a mount namespace of their own."""
    # The C library's debugging symbols hidden.
    no_debug = in_mount_namespace("mount -t tmpfs none /usr/lib/debug")
    return [
        ("ptrace refused in a container",
         as_root(["unshare", "--pid", "--fork", "--mount-proc", "env", "container=docker",
                  DENY, "ptrace", "--"]), {},
         "the call trace (ltrace)", "--cap-add=SYS_PTRACE --security-opt seccomp=unconfined", 1),
        ("/dev/shm read-only", in_mount_namespace("mount -t tmpfs -o ro none /dev/shm"), {},
         "the call tree (uftrace)", "/dev/shm is read-only here, and uftrace keeps its trace buffers "
         "there", 1),
        ("/dev/shm closed to the user",
         # root, but without the capabilities that pass over a file's mode
         in_mount_namespace("mount -t tmpfs -o mode=555 none /dev/shm",
                            "setpriv", "--bounding-set", "-dac_override,-dac_read_search"), {},
         "the call tree (uftrace)", "/dev/shm is closed to this user here", 1),
        ("no debugging symbols for the C library, to memcheck", no_debug, {},
         "the heap checker (valgrind)", "the C library's debugging symbols are missing, and "
         "memcheck refuses to start without them: install them with apt install libc6-dbg", 1),
        ("no debugging symbols for the C library, to lldb", no_debug, {},
         "the second debugger (lldb)", "the C library's debugging symbols are missing, so its "
         "frames are unnamed", 1),
    ]


def why_no_mount_namespace():
    """Why no mount namespace of its own, with a mount in it, can be made
    here, or None."""
    target = os.path.join(work, "mount-probe")
    os.mkdir(target)
    probe = subprocess.run(as_root(["unshare", "--mount", "mount", "-t", "tmpfs", "none", target]),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    if probe.returncode == 0:
        return None
    reason = probe.stdout.strip() or f"unshare --mount: exit status {probe.returncode}"
    if "propagation" in reason:
        reason += " (the root directory is not a mount point, as in a plain chroot)"
    return reason



def doctor_run(prefix, env, view):
    """The doctor's run of the view's tool: its exit status, its lines, and
    the view's line with its diff if any."""
    # Each case runs only its tool's views: the doctor's whole run on this
    # machine is a view of its own (lab/views/doctor.t).
    tool = [view[view.rindex("(") + 1:-1]]
    result = subprocess.run(prefix + [DOCTOR] + tool, env=dict(os.environ, TMPDIR=work, **env),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=300)
    lines = result.stdout.splitlines()
    line = next((i for i, text in enumerate(lines) if f": {view}" in text), None)
    shown = ""
    if line is not None:
        diff = itertools.takewhile(lambda text: text[:1] in ("+", "-", " ", "@"), lines[line + 1:])
        shown = "\n".join([lines[line], *diff])
    return result.returncode, lines, shown, result.stdout


# What the doctor says of a view that works, or that it leaves out.
FINE = ("works:", "works, then ", "works, with random addresses:", "optional:",
        "cannot hold on ", "heapdemo-doctor:")


class Machines(unittest.TestCase):
    def check_cases(self, cases):
        for case, prefix, env, view, words, status in cases:
            with self.subTest(case):
                returncode, lines, shown, output = doctor_run(prefix, env, view)
                self.assertIn(words, shown, f"the line on {view!r}:\n{output}")
                self.assertEqual(returncode, status, output)
                if status == 0:
                    self.assertEqual([text for text in lines if not text.startswith(FINE)], [],
                                     "a view other than the one left out does not work")


class Plain(Machines):
    def test_each_machine(self):
        self.check_cases(plain_cases())


class MountNamespace(Machines):
    @classmethod
    def setUpClass(cls):
        reason = why_no_mount_namespace()
        if reason is not None:
            raise unittest.SkipTest(f"no mount namespace of its own can be made here: {reason}")

    def test_each_machine(self):
        self.check_cases(mount_namespace_cases())


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("plain", "mount-namespace"):
        raise SystemExit(__doc__)
    DOCTOR, DENY = sys.argv[2:4]
    work = tempfile.mkdtemp(prefix="doctor-test.")
    # Removed however the test ends: a run that outlasts its time raises.
    atexit.register(shutil.rmtree, work, ignore_errors=True)
    main(["Plain" if sys.argv[1] == "plain" else "MountNamespace", *sys.argv[4:]])
