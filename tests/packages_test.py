#!/usr/bin/env python3
"""The tools' packages wherever they are written, against the lab's
catalogue (lab/views.toml) of the tree given: what CI installs
(.ci/packages), the README's install line for the tests, the package's
installed tests' dependencies (debian/tests/control), the relations
that debian/rules fills into debian/control, and the packages that
heapdemo-exercise check names where one of its own tools is missing.

    python3 tests/packages_test.py SOURCE_DIR [unittest's options and tests]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from heapdemo_lab import views
from heapdemo_lab.confined import probe
from heapdemo_lab.exercises import build, check

SOURCE = os.path.abspath(sys.argv.pop(1))
# The installed tests that run every view (the doctor, the guide's
# commands): they need the views' tools; those that run the exercises
# through the key's views; and of those, the ones that check them with
# heapdemo-exercise, which need the check's own tools too.
EVERY_VIEW = ("doctor", "guide")
THE_KEY = re.compile(r"exercise")
CHECKED = re.compile(r"^exercise-")


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def stanzas(text):
    """Each paragraph of a Debian control file, its fields by name, the
    lines that go on joined."""
    found = []
    for paragraph in re.split(r"\n\s*\n", text):
        lines = [line for line in paragraph.splitlines() if not line.startswith("#")]
        fields = {}
        for match in re.finditer(r"^([\w-]+):(.*(?:\n[ \t].*)*)", "\n".join(lines), re.M):
            fields[match.group(1)] = " ".join(match.group(2).split())
        if fields:
            found.append(fields)
    return found


def names(relations):
    """The packages a relation field names, without versions, architectures,
    profiles or alternatives' bars."""
    return {re.sub(r"[\s(\[<:].*", "", one.strip()) for one in re.split(r"[,|]", relations)
            if one.strip()}


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = views.load(os.path.join(SOURCE, "lab", "views.toml"))
        cls.installed = set(cls.lab.packages("recommends") + cls.lab.packages("suggests"))
        cls.views = set(cls.lab.packages("recommends", check=False)
                        + cls.lab.packages("suggests", check=False))
        # The packages of the tools of the key's lab views.
        cls.key = {cls.lab.TOOLS[cls.lab.VIEWS[column].tool].package
                   for column in cls.lab.KEY if column in cls.lab.VIEWS}
        cls.check = set(cls.lab.packages("recommends", check=True))

    def test_ci_installs_every_tool(self):
        printed = subprocess.run(["bash", os.path.join(SOURCE, ".ci", "packages")], check=True,
                                 capture_output=True, text=True).stdout.split()
        for relation in ("recommends", "suggests", "essential"):
            for package in self.lab.packages(relation):
                with self.subTest(package):
                    self.assertIn(package, printed, f".ci/packages leaves out {package}")

    def test_readme_installs_every_tool_for_the_tests(self):
        section = re.search(r"^## Test\n(.*?)(?=^## )", read("README.md"), re.S | re.M)
        self.assertIsNotNone(section, "the README has no section '## Test'")
        line = re.search(r"^apt-get install (.*)$", section.group(1), re.M)
        self.assertIsNotNone(line, "the README's '## Test' has no apt-get install line")
        for package in sorted(self.installed):
            with self.subTest(package):
                self.assertIn(package, line.group(1).split(),
                              f"the README's install line for the tests leaves out {package}")

    def test_the_tests_python_modules_are_installed_for_them(self):
        # Each Python module the tests take from Debian, by the package that
        # CMake names where it is missing: CI installs it, the README's line
        # for the tests does, and so does the package's build for its tests.
        named = set()
        for path in ("tests/CMakeLists.txt", "exercises/CMakeLists.txt"):
            named |= set(re.findall(r"^\s*missing\(\S+ (python3-[\w.+-]+)\)", read(path), re.M))
        self.assertTrue(named, "no missing(MODULE python3-NAME) in the tests' CMake files")
        printed = subprocess.run(["bash", os.path.join(SOURCE, ".ci", "packages")], check=True,
                                 capture_output=True, text=True).stdout.split()
        readme = re.search(r"^## Test\n.*?^apt-get install (.*?)$", read("README.md"),
                           re.S | re.M).group(1).split()
        (source,) = [fields for fields in stanzas(read("debian/control")) if "Source" in fields]
        built = {one.strip() for one in source["Build-Depends"].split(",")}
        for package in sorted(named):
            with self.subTest(package):
                self.assertIn(package, printed, f".ci/packages leaves out {package}")
                self.assertIn(package, readme, f"the README's install line leaves out {package}")
                self.assertIn(f"{package}:native <!nocheck>", built,
                              f"debian/control's Build-Depends leave out {package}")

    def test_installed_tests_depend_on_their_tools(self):
        tests = {fields["Tests"]: names(fields.get("Depends", ""))
                 for fields in stanzas(read("debian/tests/control")) if "Tests" in fields}
        for name in EVERY_VIEW:
            self.assertIn(name, tests, f"debian/tests/control has no test {name}")
        checked = [name for name in tests if THE_KEY.search(name)]
        self.assertTrue(checked, "debian/tests/control has no test of the exercises")
        self.assertTrue([name for name in checked if CHECKED.search(name)],
                        "debian/tests/control has no test of heapdemo-exercise check")
        for name in EVERY_VIEW + tuple(checked):
            wanted = (self.views if name in EVERY_VIEW else
                      self.key | self.check if CHECKED.search(name) else self.key)
            for package in sorted(wanted - tests[name]):
                with self.subTest(f"{name}: {package}"):
                    self.fail(f"debian/tests/control's test {name} does not depend on {package}")

    def test_rules_fill_the_relations(self):
        control = {fields.get("Package"): fields for fields in stanzas(read("debian/control"))}
        every = set(self.installed)
        # Each field, the substitution it holds, and what debian/rules fills in.
        for package, field, variable, call, wanted in (
                ("heapdemo", "Recommends", "heapdemo:Recommends", "tools,recommends",
                 self.lab.packages("recommends")),
                ("heapdemo", "Suggests", "heapdemo:Suggests", "tools,suggests",
                 self.lab.packages("suggests")),
                ("heapdemo-msan", "Recommends", "heapdemo:Symbolizer", "package,llvm-symbolizer",
                 self.lab.tool("llvm-symbolizer").packages)):
            with self.subTest(f"{package}: {field}"):
                written = control[package].get(field, "")
                self.assertIn(f"${{{variable}}}", written)
                self.assertFalse(names(written) & every,
                                 f"debian/control's {field} of {package} names a tool's "
                                 f"package itself: debian/rules fills those in")
                if not (shutil.which("make") and os.path.exists("/usr/share/dpkg/architecture.mk")):
                    self.skipTest("no make or dpkg-dev here: debian/rules cannot be read")
                filled = subprocess.run(
                    ["make", "-s", "-f", "debian/rules", "--eval",
                     f"filled: ; @echo '$(call {call})'", "filled"],
                    cwd=SOURCE, check=True, capture_output=True, text=True).stdout.strip()
                self.assertEqual(filled, ", ".join(wanted))


class CheckTools(unittest.TestCase):
    """Where one of the check's own tools is missing, heapdemo-exercise
    check names the packages that the catalogue gives it."""

    @classmethod
    def setUpClass(cls):
        cls.lab = views.load(os.path.join(SOURCE, "lab", "views.toml"))

    def setUp(self):
        patch = mock.patch.object(views, "default", return_value=self.lab)
        patch.start()
        self.addCleanup(patch.stop)
        self.path = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.path)

    def install(self, *tools):
        """A PATH that holds TOOLS alone."""
        for tool in tools:
            with open(os.path.join(self.path, tool), "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(os.path.join(self.path, tool), 0o755)
        return mock.patch.dict(os.environ, PATH=self.path)

    def apt(self, tool):
        return f"apt install {' '.join(self.lab.tool(tool).packages)}"

    def test_the_sandbox_names_each_tool_s_package(self):
        order = ("bwrap", "prlimit", "setsid")
        for at, tool in enumerate(order):
            with self.subTest(tool), self.install(*order[:at]):
                probe.cache_clear()
                self.addCleanup(probe.cache_clear)
                found = probe()
                self.assertEqual((found.works, found.cause, found.fix),
                                 (False, f"{tool} is not installed", self.apt(tool)))

    def test_the_compilers_name_their_packages(self):
        with self.install():
            with self.assertRaises(check.Failure) as raised:
                check.surroundings()
            self.assertEqual(str(raised.exception), f"g++ is not installed: {self.apt('g++')}")
            for name, compiler in (("asan", "g++"), ("msan", "clang++")):
                with self.subTest(compiler):
                    said = build.sanitized_build(name, "heapdemo.cpp", self.path)
                    self.assertEqual(said[0], None)
                    self.assertRegex(said[1], rf"^{re.escape(compiler)} is not installed; "
                                              rf"{re.escape(self.apt(compiler))} adds ")


if __name__ == "__main__":
    outcome = unittest.main(exit=False, verbosity=2).result
    for case, why in outcome.skipped:
        print(f"SKIP: {case.id()}: {why}")
    sys.exit(0 if outcome.wasSuccessful() else 1)
