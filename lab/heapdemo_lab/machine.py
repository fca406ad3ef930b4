"""The processor, by the one name the lab gives it: Debian's."""

import platform

NAMES = {"x86_64": "amd64", "aarch64": "arm64"}


def architecture():
    machine = platform.machine()
    return NAMES.get(machine, machine)
