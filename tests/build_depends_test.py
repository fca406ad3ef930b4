#!/usr/bin/env python3
"""The package's build dependencies, as a cross build resolves them: every
one that the build runs is the build machine's own, either said with
:native or of a package that is Multi-Arch: foreign; the libraries that
the build compiles against are the host's, and never :native.  Each
package's Multi-Arch field is read from dpkg's database, or from apt's
lists for a package not installed; where neither is here, it is skipped
(exit status 77).

    python3 tests/build_depends_test.py debian/control
"""

import re
import shutil
import subprocess
import sys
import unittest

SKIPPED = 77
CONTROL = sys.argv.pop(1) if len(sys.argv) > 1 else "debian/control"
FIELDS = ("Build-Depends", "Build-Depends-Arch", "Build-Depends-Indep")

# What the build compiles or links against, for the architecture it builds
# for: GoogleTest, clang's and g++'s sanitizer runtimes.  Every other build
# dependency is a tool that runs on the build machine, so that a new one is
# a tool until it is named here.
LIBRARIES = {"libgtest-dev", "libclang-rt-dev", "libasan8", "libubsan1"}

RELATION = re.compile(r"""(?P<name>[a-z0-9][a-z0-9+.-]+)(?::(?P<arch>[a-z0-9-]+))?\s*
    (?:\([^)]*\))?\s*(?:\[[^\]]*\])?\s*(?:<[^>]*>\s*)*$""", re.X)


def build_depends(path):
    """Each alternative of the source's build dependencies: (its text, the
    package's name, its architecture qualifier or None)."""
    with open(path, encoding="utf-8") as f:
        source = f.read().split("\n\n")[0]
    # A field goes on over the lines that begin with a space.
    fields = {}
    for match in re.finditer(r"^([\w-]+):(.*(?:\n[ \t].*)*)", source, re.M):
        fields[match.group(1)] = " ".join(match.group(2).split())
    found = []
    for field in FIELDS:
        for entry in fields.get(field, "").split(","):
            for alternative in filter(None, (a.strip() for a in entry.split("|"))):
                match = RELATION.match(alternative)
                if not match:
                    raise SystemExit(f"{path}: {field}: cannot read {alternative!r}")
                found.append((alternative, match["name"], match["arch"]))
    return found


def stanzas(text):
    for block in text.split("\n\n"):
        fields = dict(re.findall(r"^([\w-]+): ?(.*)$", block, re.M))
        if "Package" in fields:
            yield fields


def provided(value):
    return {re.split(r"[\s(:]", name.strip())[0] for name in value.split(",") if name.strip()}


class Packages:
    """What this machine knows of packages: each one's Multi-Arch fields
    (one for each architecture and version known), and what provides a
    virtual one."""

    def __init__(self):
        self.multi_arch, self.providers = {}, {}
        installed = subprocess.run(
            ["dpkg-query", "-W", "-f",
             "Package: ${Package}\nMulti-Arch: ${Multi-Arch}\nProvides: ${Provides}\n"
             "Status: ${db:Status-Abbrev}\n\n"],
            stdout=subprocess.PIPE, text=True, check=True).stdout
        for fields in stanzas(installed):
            if fields["Status"].startswith("ii"):
                self.add(fields)

    def add(self, fields):
        name = fields["Package"]
        self.multi_arch.setdefault(name, set()).add(fields.get("Multi-Arch") or "no")
        for virtual in provided(fields.get("Provides", "")):
            self.providers.setdefault(virtual, set()).add(name)

    def learn(self, name):
        """NAME, and what provides it, from apt's lists."""
        if not shutil.which("apt-cache"):
            return
        shown = subprocess.run(["apt-cache", "show", name], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout
        for fields in stanzas(shown):
            self.add(fields)
        shown = subprocess.run(["apt-cache", "showpkg", name], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout
        reverse = shown.partition("\nReverse Provides: \n")[2]
        for line in reverse.splitlines():
            provider = line.split(" ")[0]
            if provider and provider not in self.multi_arch:
                for fields in stanzas(subprocess.run(
                        ["apt-cache", "show", provider], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True).stdout):
                    self.add(fields)
                    self.providers.setdefault(name, set()).add(provider)

    def fields_of(self, name):
        """Every Multi-Arch field that NAME may be had with, itself or
        through what provides it; empty where it is unknown here."""
        if name not in self.multi_arch and name not in self.providers:
            self.learn(name)
        found = set(self.multi_arch.get(name, ()))
        for provider in self.providers.get(name, ()):
            found |= self.multi_arch.get(provider, set())
        return found


class BuildDepends(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.depends = build_depends(CONTROL)
        cls.packages = Packages()

    def test_tools_are_the_build_machines(self):
        for text, name, arch in self.depends:
            if name in LIBRARIES:
                continue
            with self.subTest(text):
                if arch == "native":
                    continue
                fields = self.packages.fields_of(name)
                if not fields:
                    self.skipTest(f"{name}: neither dpkg nor apt knows its Multi-Arch field")
                # A cross build asks for the host's NAME: only a foreign
                # package, or one asked for as :any that allows it, may be
                # had for the build machine.
                allowed = {"foreign"} | ({"allowed"} if arch == "any" else set())
                self.assertLessEqual(
                    fields, allowed,
                    f"{text!r} runs on the build machine, but its package is Multi-Arch: "
                    f"{', '.join(sorted(fields))}: a cross build asks for it for the host; "
                    f"write {name}:native")

    def test_libraries_are_the_hosts(self):
        names = {name: arch for _, name, arch in self.depends}
        for library in sorted(LIBRARIES):
            with self.subTest(library):
                self.assertIn(library, names, "named a library here, but not a build dependency")
                self.assertNotEqual(names[library], "native",
                                    "a library built against must be the host's")


if __name__ == "__main__":
    if not shutil.which("dpkg-query"):
        print("SKIP: no dpkg-query here: nothing tells the packages' Multi-Arch fields")
        sys.exit(SKIPPED)
    outcome = unittest.main(exit=False, verbosity=2).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    for case, why in outcome.skipped:
        print(f"SKIP: {case.id()}: {why}")
    sys.exit(SKIPPED if outcome.skipped else 0)
