#!/usr/bin/env python3
"""A confined run apart from its caller (lab/heapdemo_lab/confined.py):
nothing of the caller's reaches it (its environment, its descriptors, its
session keyring), and nothing it leaves reaches back (links that the
clean-up would follow, its output's file swapped, its places filled); what
it wrote, typed input it read and files it left are told as they were.
Each case runs with and without a sandbox; where none can be made, the
sandboxed ones are skipped, said on lines that begin with SKIP:, and the
exit status is 77.

    PYTHONPATH=lab python3 tests/confined_apart_test.py
"""

import ctypes
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import uuid

from heapdemo_lab import confined, scratch

SKIPPED = 77
# The normal user that root runs a normal user's case as.
NOBODY = 65534
SYSTEM_PYTHON = shutil.which("python3", path="/usr/bin:/bin") or sys.executable
SANDBOX = confined.probe()
MODES = [False] + ([True] if SANDBOX.works else [])
# keyctl and add_key, by architecture.
KEYCTL, ADD_KEY = {"x86_64": (250, 248), "aarch64": (219, 217)}[os.uname().machine]
KEYCTL_JOIN_SESSION_KEYRING, KEYCTL_READ, SESSION = 1, 11, -3
LIBC = ctypes.CDLL(None, use_errno=True)
# A program that prints the serials its session keyring holds, and the
# payload of the key given by its serial if it may read it; then adds a
# key of its own to that keyring.
KEYRING = f"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
buffer = ctypes.create_string_buffer(4096)
size = libc.syscall({KEYCTL}, {KEYCTL_READ}, {SESSION}, buffer, 4096)
print("session:", list(memoryview(buffer.raw[:max(size, 0)]).cast("i")))
size = libc.syscall({KEYCTL}, {KEYCTL_READ}, int(sys.argv[1]), buffer, 4096)
print("read:", buffer.raw[:size] if size >= 0 else None)
libc.syscall({ADD_KEY}, b"user", b"planted", b"by the run", 10, {SESSION})
"""


def run(argv, sandbox, **options):
    return confined.run(argv, sandbox=sandbox, limits=confined.Limits(wall=20), **options)


def session_keys():
    buffer = ctypes.create_string_buffer(4096)
    size = LIBC.syscall(KEYCTL, KEYCTL_READ, SESSION, buffer, 4096)
    return list(memoryview(buffer.raw[:max(size, 0)]).cast("i"))


def mode_and_times(path):
    found = os.lstat(path)
    return stat.S_IMODE(found.st_mode), found.st_mtime_ns, found.st_ctime_ns


class Apart(unittest.TestCase):
    def setUp(self):
        self.outside = tempfile.mkdtemp(prefix="confined-apart-test.")
        self.addCleanup(scratch.remove, self.outside)
        self.secret = os.path.join(self.outside, "secret")
        self.marker = f"SECRET-{uuid.uuid4().hex}"
        with open(self.secret, "w") as f:
            f.write(self.marker)
        os.chmod(self.secret, 0o644)

    def test_environment_made_from_nothing(self):
        os.environ["HEAPDEMO_CALLERS_TOKEN"] = self.marker
        self.addCleanup(os.environ.pop, "HEAPDEMO_CALLERS_TOKEN")
        for sandbox in MODES:
            with self.subTest(sandbox=sandbox):
                result = run(["env", "-0"], sandbox, env={"ASKED": "1"})
                names = {item.split(b"=", 1)[0].decode()
                         for item in result.output.split(b"\0") if item}
                self.assertNotIn(self.marker.encode(), result.output)
                # PWD is the shell's own, that starts the command.
                self.assertEqual(names, {"PATH", "LANG", "HOME", "TMPDIR", "ASKED", "PWD"})

    def test_no_descriptor_of_the_callers(self):
        fd = os.open(self.secret, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        os.set_inheritable(fd, True)
        probe = 'n=3; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done'
        for sandbox in MODES:
            with self.subTest(sandbox=sandbox):
                result = run(["sh", "-c", probe], sandbox)
                self.assertEqual(result.output, b"")

    def test_own_session_keyring(self):
        if LIBC.syscall(KEYCTL, KEYCTL_JOIN_SESSION_KEYRING, None) == -1:
            self.skipTest(f"no keyring: {os.strerror(ctypes.get_errno())}")
        serial = LIBC.syscall(ADD_KEY, b"user", b"callers", self.marker.encode(),
                              len(self.marker), SESSION)
        self.assertGreater(serial, 0)
        for sandbox in MODES:
            with self.subTest(sandbox=sandbox):
                # The system's python3: the sandbox holds /usr alone.
                result = run(["python3", "-c", KEYRING, str(serial)], sandbox)
                self.assertNotIn(self.marker.encode(), result.output)
                self.assertIn(b"read: None", result.output)
                self.assertIn(b"session: []", result.output)
                self.assertEqual(session_keys(), [serial])

    def test_clean_up_follows_no_link(self):
        if os.geteuid() == 0:
            # Root removes from a folder it may not write to all the same:
            # the case is a normal user's.
            case = f"{Apart.__name__}.{self._testMethodName}"
            # This file and the package, where that user may read them: the
            # tree may be in a home of root's own.
            readable = tempfile.mkdtemp(prefix="confined-apart-test.")
            self.addCleanup(shutil.rmtree, readable)
            os.chmod(readable, 0o755)
            package = os.path.dirname(os.path.dirname(os.path.realpath(confined.__file__)))
            shutil.copytree(package, os.path.join(readable, "heapdemo_lab"),
                            ignore=shutil.ignore_patterns("__pycache__"))
            shutil.copy(__file__, readable)
            for top, folders, files in os.walk(readable):
                for name in folders + files:
                    os.chmod(os.path.join(top, name), 0o755)
            child = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                    "--clear-groups", SYSTEM_PYTHON,
                                    os.path.join(readable, os.path.basename(__file__)), case],
                                   env=dict(os.environ, TMPDIR="/tmp", PYTHONPATH=readable),
                                   capture_output=True, text=True)
            self.assertIn(child.returncode, (0, SKIPPED), child.stderr)
            return
        folder = os.path.join(self.outside, "folder")
        os.mkdir(folder, 0o755)
        before = {path: mode_and_times(path) for path in (self.secret, folder, self.outside)}
        # Folders it cannot read or write, holding links to the caller's.
        plant = ('for d in "$HOME" "$TMPDIR"; do mkdir "$d/shut" "$d/closed"; '
                 'ln -s "$1" "$d/shut/file"; ln -s "$2" "$d/shut/folder"; '
                 'ln -s "$1" "$d/closed/file"; chmod 500 "$d/shut"; chmod 0 "$d/closed"; done')
        for sandbox in MODES:
            with self.subTest(sandbox=sandbox):
                scratch_folder = tempfile.mkdtemp(dir=self.outside)
                result = run(["sh", "-c", plant, "sh", self.secret, folder], sandbox,
                             scratch=scratch_folder)
                self.assertEqual(result.status, 0, result.output)
                self.assertEqual(os.listdir(scratch_folder), [])
                os.rmdir(scratch_folder)
                for path, was in before.items():
                    if path != self.outside:
                        self.assertEqual(mode_and_times(path), was, path)
        # And a tree deeper than the remover holds at once.
        deep = os.path.join(self.outside, "deep")
        at = deep
        for _ in range(3 * scratch.DEEPEST):
            at = os.path.join(at, "d")
            os.makedirs(at)
            os.symlink(self.secret, os.path.join(at, "link"))
        for top, folders, _ in os.walk(deep, topdown=False):
            os.chmod(top, 0o500)
        scratch.remove(deep)
        self.assertFalse(os.path.lexists(deep))
        self.assertEqual(mode_and_times(self.secret), before[self.secret])

    def test_places_bounded(self):
        limits = confined.Limits(wall=20)
        cases = [("disk", 'for i in 1 2 3 4; do head -c 30000000 /dev/zero >"$TMPDIR/$i"; done; '
                  'sleep 5', limits.message("disk")),
                 ("files", 'i=0; while [ $i -lt 5000 ]; do : >"$HOME/$i"; i=$((i+1)); done; '
                  'sleep 5', limits.message("files"))]
        for sandbox in MODES:
            for name, script, message in cases:
                with self.subTest(sandbox=sandbox, limit=name):
                    result = run(["sh", "-c", script], sandbox)
                    self.assertEqual(result.message, message)
        for sandbox in MODES:
            with self.subTest(sandbox=sandbox, limit="the kernel's processor limit"):
                # Ended by the kernel's limit behind the keeper's.
                result = run(["sh", "-c", "kill -XCPU $$"], sandbox)
                self.assertEqual(result.message, limits.message("cpu"))
        if SANDBOX.works:
            # In a sandbox, /tmp and /dev/shm are its own.
            result = run(["sh", "-c", "for i in 1 2; do head -c 40000000 /dev/zero >/dev/shm/$i; "
                          "done; sleep 5"], True)
            self.assertEqual(result.message, limits.message("disk"))

    def test_what_it_wrote_told_apart(self):
        for sandbox in MODES:
            with self.subTest(sandbox=sandbox, streams="apart"):
                result = run(["sh", "-c", "echo out; echo err >&2"], sandbox, apart=True)
                self.assertEqual((result.output, result.errors), (b"out\n", b"err\n"))
            with self.subTest(sandbox=sandbox, streams="into a file"):
                # The file has no name: the run cannot put another in its place.
                swap = ('echo line; target=$(readlink /proc/self/fd/1); '
                        'rm -f "$target"; ln -s "$1" "$target" 2>/dev/null; echo said >&2')
                with tempfile.TemporaryFile(dir=self.outside) as file:
                    result = run(["sh", "-c", swap, "sh", self.secret], sandbox,
                                 into=file.fileno())
                    self.assertEqual(os.pread(file.fileno(), 100, 0), b"line\n")
                self.assertEqual(result.errors, b"said\n")

    def test_typed_at_the_terminal(self):
        for sandbox in MODES:
            for argv, unread in ((["true"], 2), (["sh", "-c", "read x"], 0)):
                with self.subTest(sandbox=sandbox, argv=argv):
                    result = run(argv, sandbox, terminal=True, typed=b"y\n")
                    self.assertEqual(result.unread, unread)
                    self.assertNotIn(b"y", result.output)

    def test_left_behind(self):
        for sandbox in MODES:
            shm = "/dev/shm" if sandbox else os.path.join(self.outside, "shm")
            os.makedirs(shm, exist_ok=True)
            want = {("home", "a"), ("tmp", "b")} | ({("shm", "c")} if sandbox else set())
            for script, left in (("true", set()),
                                 (f'touch "$HOME/a" "$TMPDIR/b" {shm}/c', want)):
                with self.subTest(sandbox=sandbox, script=script):
                    result = run(["sh", "-c", script], sandbox, left_behind=True)
                    self.assertEqual(set(result.left), left)


if __name__ == "__main__":
    outcome = unittest.main(exit=False, verbosity=2).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    if not SANDBOX.works:
        print(f"SKIP: the sandboxed cases: no sandbox can be made here: {SANDBOX.cause}")
        sys.exit(SKIPPED)
    for case, why in outcome.skipped:
        print(f"SKIP: {case.id()}: {why}")
    sys.exit(SKIPPED if outcome.skipped else 0)
