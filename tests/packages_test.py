#!/usr/bin/env python3
"""The tools' packages wherever they are written, against the lab's
catalogue (lab/views.toml) of the tree given: what CI installs
(.ci/packages), the README's install line for the tests, the package's
installed tests' dependencies (debian/tests/control), and the relations
that debian/rules fills into debian/control.

    python3 tests/packages_test.py SOURCE_DIR [unittest's options and tests]
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
from heapdemo_lab import views  # noqa: E402

SOURCE = os.path.abspath(sys.argv.pop(1))
# The installed tests that run every view (the doctor, the guide's
# commands); and those that check exercises through the key's views.
EVERY_VIEW = ("doctor", "guide")
THE_KEY = re.compile(r"exercise")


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
        # The packages of the tools of the key's lab views.
        cls.key = {cls.lab.TOOLS[cls.lab.VIEWS[column].tool].package
                   for column in cls.lab.KEY if column in cls.lab.VIEWS}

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

    def test_installed_tests_depend_on_their_tools(self):
        tests = {fields["Tests"]: names(fields.get("Depends", ""))
                 for fields in stanzas(read("debian/tests/control")) if "Tests" in fields}
        for name in EVERY_VIEW:
            self.assertIn(name, tests, f"debian/tests/control has no test {name}")
        checked = [name for name in tests if THE_KEY.search(name)]
        self.assertTrue(checked, "debian/tests/control has no test of the exercises")
        for name in EVERY_VIEW + tuple(checked):
            wanted = self.installed if name in EVERY_VIEW else self.key
            for package in sorted(wanted - tests[name]):
                with self.subTest(f"{name}: {package}"):
                    self.fail(f"debian/tests/control's test {name} does not depend on {package}")

    def test_rules_fill_the_relations(self):
        heapdemo = next(fields for fields in stanzas(read("debian/control"))
                        if fields.get("Package") == "heapdemo")
        for relation, field in (("recommends", "Recommends"), ("suggests", "Suggests")):
            with self.subTest(field):
                written = heapdemo.get(field, "")
                self.assertIn(f"${{heapdemo:{field}}}", written)
                self.assertFalse(names(written) & set(self.lab.packages(relation)),
                                 f"debian/control's {field} names a tool's package itself: "
                                 f"debian/rules fills those in")
                if not (shutil.which("make") and os.path.exists("/usr/share/dpkg/architecture.mk")):
                    self.skipTest("no make or dpkg-dev here: debian/rules cannot be read")
                filled = subprocess.run(
                    ["make", "-s", "-f", "debian/rules", "--eval",
                     f"tools-{relation}: ; @echo '$(call tools,{relation})'", f"tools-{relation}"],
                    cwd=SOURCE, check=True, capture_output=True, text=True).stdout.strip()
                self.assertEqual(filled, ", ".join(self.lab.packages(relation)))


if __name__ == "__main__":
    outcome = unittest.main(exit=False, verbosity=2).result
    for case, why in outcome.skipped:
        print(f"SKIP: {case.id()}: {why}")
    sys.exit(0 if outcome.wasSuccessful() else 1)
