"""Whether a sandbox can be made on this machine, and, if not, why, in one
line, and what would let one be made.

    python3 -m heapdemo_lab.confined probe     says so
"""

import dataclasses
import functools
import os
import shutil

from heapdemo_lab import views
from heapdemo_lab.confined.limits import Limits
from heapdemo_lab.confined.running import CannotRun, run


# What each cause of a sandbox refused needs.
IN_A_CHROOT = ("enter the root as a container does, with pivot_root (unshare --mount --fork, the "
               "root bound on itself, pivot_root, the old root unmounted), not with chroot")


def _fix(cause):
    def number(path):
        try:
            with open(path) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None
    if _chrooted():
        return f"the kernel makes no user namespace for a process in a chroot: {IN_A_CHROOT}"
    if number("/proc/sys/user/max_user_namespaces") == 0:
        return "user namespaces are off: as root, sysctl -w user.max_user_namespaces=10000"
    if number("/proc/sys/kernel/unprivileged_userns_clone") == 0:
        return "as root, sysctl -w kernel.unprivileged_userns_clone=1"
    if number("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == 1:
        return ("AppArmor refuses user namespaces to programs without a profile that allows "
                "them: give bwrap one, or, as root, "
                "sysctl -w kernel.apparmor_restrict_unprivileged_userns=0")
    if "proc" in cause:
        return ("this container hides parts of /proc, so no /proc of a PID namespace's own can "
                "be mounted: start the container with /proc unmasked")
    try:
        with open("/proc/self/status") as f:
            filtered = "\nSeccomp:\t2\n" in f.read()
    except OSError:
        filtered = False
    if filtered:
        return ("a seccomp filter is set on this process, as a container sets one: start the "
                "container with a filter that allows new namespaces")
    if "namespace" in cause:
        return (f"the kernel refuses a user namespace here: in a chroot it always does "
                f"({IN_A_CHROOT}); else a container's or a security module's rules do")
    return None


def _root_mount(mountinfo):
    """The mount that a process sees at /, by its mount ID, or None."""
    found = None
    try:
        with open(mountinfo) as f:
            for line in f:
                fields = line.split()
                if fields[4] == "/":
                    found = fields[0]
    except OSError:
        return None
    return found


def _chrooted():
    """Whether this process's root is not its mount namespace's, where
    that can be told: no mount is seen at / (a chroot into a folder), or,
    where process 1 shares this mount namespace, another mount than its
    own is (a chroot into a mount point)."""
    mine = _root_mount("/proc/self/mountinfo")
    if mine is None:
        return True
    try:
        shared = os.readlink("/proc/1/ns/mnt") == os.readlink("/proc/self/ns/mnt")
    except OSError:
        return False
    return shared and _root_mount("/proc/1/mountinfo") not in (None, mine)


@dataclasses.dataclass(frozen=True)
class Probe:
    """Whether a sandbox can be made here; if not, why, in one line, and
    what would let one be made, if that is known."""

    works: bool
    cause: str = None
    fix: str = None


@functools.lru_cache(maxsize=None)
def probe():
    """Whether a sandbox can be made here: a Probe, found once."""
    for tool in ("bwrap", "prlimit", "setsid"):
        if shutil.which(tool) is None:
            return Probe(False, f"{tool} is not installed",
                         f"apt install {' '.join(views.default().tool(tool).packages)}")
    try:
        result = run(["true"], sandbox=True, limits=Limits(wall=20))
    except CannotRun as error:
        return Probe(False, str(error), _fix(str(error)))
    if result.status != 0:
        return Probe(False, f"true ended with exit status {result.status} in the sandbox"
                     + (f" ({result.message})" if result.message else ""), None)
    return Probe(True)


def main(argv):
    if argv[1:] == ["probe"]:
        found = probe()
        if found.works:
            print("sandbox: works")
            return 0
        print(f"sandbox: none: {found.cause}")
        if found.fix:
            print(f"fix: {found.fix}")
        return 1
    raise SystemExit(__doc__.rsplit("\n\n", 1)[1].strip())

