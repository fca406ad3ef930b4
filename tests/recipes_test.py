#!/usr/bin/env python3
"""HACKING.md's recipes, each followed step by step in a copy of the tree
with a made-up view, exercise, filter rule and tool, and seen to give what
it promises: the view declared and working under the doctor; the exercise
built, listed, keyed and held by the table; the rule applied and pinned
where the mutation test looks; the tool's package in every generated list.

    recipes_test.py SOURCE_DIR CMAKE CXX [unittest's options and tests]
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1))
CMAKE = sys.argv.pop(1)
CXX = sys.argv.pop(1)
CTEST = os.path.join(os.path.dirname(CMAKE), "ctest")


def copy_of(*parts):
    """A temporary folder holding a copy of these files and folders of the
    tree, without compiled Python or builds; removed at the test's end."""
    work = tempfile.TemporaryDirectory(prefix="recipes-test.")
    for part in parts:
        source, target = os.path.join(SOURCE, part), os.path.join(work.name, part)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.isdir(source):
            shutil.copytree(source, target, symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__", "build"))
        else:
            shutil.copy2(source, target)
    return work


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def insert_after(path, anchor, text):
    """TEXT written into PATH just after ANCHOR, which is there once."""
    old = read(path)
    if old.count(anchor) != 1:
        raise AssertionError(f"{os.path.basename(path)} no longer holds {anchor!r} once: "
                             f"the recipe's step cannot be followed as written here")
    with open(path, "w", encoding="utf-8") as f:
        f.write(old.replace(anchor, anchor + text))


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


class Recipes(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.TemporaryDirectory(prefix="recipes-state.")
        self.addCleanup(self.state.cleanup)
        # The copy's lab alone: not the build's that CTest puts on the path.
        self.env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
        self.env.update(PYTHONDONTWRITEBYTECODE="1", XDG_STATE_HOME=self.state.name)

    def tree(self, *parts):
        work = copy_of(*parts)
        self.addCleanup(work.cleanup)
        return work.name

    def run_in(self, tree, *argv, lab=None, ok=True):
        """ARGV run from TREE, with the copy's lab at LAB on Python's path;
        what it printed, both streams; with OK, it must exit 0."""
        env = dict(self.env, PYTHONPATH=os.path.join(tree, lab)) if lab else self.env
        result = subprocess.run(argv, cwd=tree, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=300)
        if ok:
            self.assertEqual(result.returncode, 0, f"{' '.join(argv)} in the copy:\n{result.stdout}")
        return result

    def python(self, tree, *argv, **options):
        return self.run_in(tree, sys.executable, *argv, **options)

    def configure(self, tree, *targets):
        """The copy configured as the default preset is, and TARGETS built."""
        self.run_in(tree, CMAKE, "-S", ".", "-B", "build", f"-DCMAKE_CXX_COMPILER={CXX}",
                    "-DCMAKE_BUILD_TYPE=Debug", "-DHEAPDEMO_SANITIZED_EXERCISES=OFF")
        self.run_in(tree, CMAKE, "--build", "build", "--target", *targets)

    def listed_tests(self, tree):
        said = self.run_in(os.path.join(tree, "build"), CTEST, "-N").stdout
        return set(re.findall(r"^\s*Test\s+#\d+: (\S+)$", said, re.M))

    def test_add_a_view(self):
        tree = self.tree("lab", "src", "exercises", "tests", "cmake", "man", "CMakeLists.txt",
                         "GUIDE.md", "README.md")
        # 1. The transcript: the command as a learner types it from the
        # tree's top, what it prints, the lines it exists for marked.
        with open(os.path.join(tree, "lab", "views", "one_write.t"), "w") as f:
            f.write("# The one write of the line, and nothing else written.\n"
                    "$ strace -e trace=write ./build/default/heapdemo >/dev/null\n"
                    'write(1, "asdfasdfasdfdasfdasfasdfasd\\n", 28) = 28  # promise\n'
                    "+++ exited with 0 +++  # promise\n")
        # 2. Its entry in the catalogue, titled: the guide does not show it.
        append(os.path.join(tree, "lab", "views.toml"),
               '\n[[views]]\nid = "one_write"\ntranscript = "one_write.t"\ntool = "strace"\n'
               'labels = ["plain-build"]\ntitle = "the one write of the line"\n')
        # 3. Configured anew, CMake reads it, and the doctor runs it.
        self.configure(tree, "heapdemo", "guide")

        declared = self.python(tree, "lab/views.py", "cmake").stdout.splitlines()
        views = [line.split("|")[1] for line in declared if line.startswith("view|")]
        self.assertTrue("view|one_write|one_write.t|strace|plain-build|-" in declared,
                      f"the catalogue's reader does not list the new view one_write; "
                      f"it lists {', '.join(views)}")
        self.assertIn("tools.one_write", self.listed_tests(tree),
                      "CMake makes no test of the new view")
        said = self.run_in(tree, "build/heapdemo-doctor", "strace", ok=False).stdout
        self.assertIn("works: the one write of the line (strace)", said.splitlines(),
                      f"the doctor does not say the new view works:\n{said}")
        checked = self.python(tree, "tests/views_test.py", tree, lab="lab", ok=False)
        self.assertEqual(checked.returncode, 0,
                         f"views_declared fails on the new view:\n{checked.stdout}")

    def test_add_an_exercise(self):
        tree = self.tree("lab", "src", "exercises", "tests", "cmake", "man", "CMakeLists.txt",
                         "GUIDE.md")
        numbers = [int(os.path.basename(path)[:-5])
                   for path in glob.glob(os.path.join(SOURCE, "exercises", "[0-9][0-9].diff"))]
        number = f"{max(numbers, default=0) + 1:02d}"
        sheet = "It prints the line and exits 0, as heapdemo does."
        # 1. The fault planted in a copy of the source, and the change.
        specimen = os.path.join(tree, "src", "heapdemo.cpp")
        planted = os.path.join(tree, "planted.cpp")
        text = read(specimen)
        self.assertEqual(text.count("std::calloc(100, 1)"), 1)
        with open(planted, "w") as f:
            f.write(text.replace("std::calloc(100, 1)", "std::calloc(1, 100)"))
        change = self.run_in(tree, "diff", "-u", "--label", "a/src/heapdemo.cpp",
                             "--label", "b/src/heapdemo.cpp", "src/heapdemo.cpp", "planted.cpp",
                             ok=False).stdout
        os.remove(planted)
        with open(os.path.join(tree, "exercises", f"{number}.diff"), "w") as f:
            f.write(change)
        # 2. Its entry in the catalogue: a cell for every column of the key.
        cells = {"calls": "calloc(1, 100) = <100-byte block>",
                 "call_tree": "calloc(1, 100) = <100-byte block>;"}
        columns = re.findall(r'^\[\[key\]\]\nid = "(\w+)"',
                             read(os.path.join(tree, "lab", "views.toml")), re.M)
        append(os.path.join(tree, "exercises", "catalogue.toml"),
               f'\n[exercises.{number}]\n'
               f'fault = "bla asks calloc for one 100-byte element, not 100 of one byte."\n'
               f'sheet = "{sheet}"\npromise = true\n\n[exercises.{number}.shows]\n'
               + "".join(f"{column} = " + (f"'{cells[column]}'" if column in cells else "false")
                         + "\n" for column in columns))
        # 3. Its line of the learner's sheet in the guide.
        guide = os.path.join(tree, "GUIDE.md")
        rows = re.findall(r"^\| \d\d \| .* \|\n", read(guide), re.M)
        self.assertTrue(rows, "GUIDE.md has no learner's sheet")
        insert_after(guide, rows[-1], f"| {number} | {sheet} |\n")
        # 4. Configured anew, the build plants it and builds it.
        self.configure(tree, "heapdemo", f"exercise-{number}")

        listed = self.run_in(tree, "build/heapdemo-exercise", "list").stdout
        self.assertRegex(listed, rf"(?m)^{number}\s+{re.escape(sheet)}$",
                         "heapdemo-exercise list does not list the new exercise")
        key = self.python(tree, "lab/key.py").stdout
        header = re.search(r"^\| exercise \| (.*) \|$", key, re.M)
        row = re.search(rf"^\| {number} \| (.*) \|$", key, re.M)
        self.assertTrue(header and row, f"the key has no row for exercise {number}:\n{key}")
        marks = dict(zip(header.group(1).split(" | "), row.group(1).split(" | ")))
        self.assertEqual({name for name, mark in marks.items() if mark == "yes"},
                         {"ltrace", "uftrace"}, f"the key's row: {row.group(0)}")
        self.assertIn(f"- ltrace: `{cells['calls']}`", key)
        # The table holds every cell on the program the build made.
        held = self.python(tree, "-m", "heapdemo_lab.exercises.table", "--exercise", number,
                           "--program", f"build/exercises/exercise-{number}", lab="build/lab",
                           ok=False)
        self.assertEqual(held.returncode, 0, f"the table does not hold the new row:\n{held.stdout}")
        self.assertIn(f"{number} calls: shows {cells['calls']}", held.stdout)
        # It has every test that exercise 01 has in this build (a clang
        # build without MemorySanitizer draws no table, and g++'s alone
        # check the command).
        listed = self.listed_tests(tree)
        first = {name for name in listed if re.fullmatch(r"exercises\.(command\.)?01", name)}
        self.assertEqual({name.replace(".01", f".{number}") for name in first},
                         {name for name in listed
                          if re.fullmatch(rf"exercises\.(command\.)?{number}", name)},
                         "CMake makes not the tests of the new exercise that it makes of 01")
        checked = self.python(tree, "tests/catalogue_test.py", "--catalogue",
                              "exercises/catalogue.toml", "--guide", "GUIDE.md",
                              "--diffs", "exercises", lab="lab", ok=False)
        self.assertEqual(checked.returncode, 0,
                         f"exercises.catalogue fails on the new exercise:\n{checked.stdout}")

    def test_add_a_filter_rule(self):
        tree = self.tree("lab", "tests")
        name = "strace-sigchld"
        # 1. The pass, named, with a comment, for the tools it reads.
        insert_after(os.path.join(tree, "lab", "heapdemo_lab", "filter.py"), "PASSES = [\n",
                     "    # strace -f reports each child's end, which the views do not follow.\n"
                     f'    Rule("{name}", "strace", r"^--- SIGCHLD \\{{.*\\}} ---\\n", ""),\n')
        # 2. Pinned on a line it rewrites and one it keeps: the exercises'
        # key reads their abort in strace's own words.
        insert_after(os.path.join(tree, "tests", "filter_rules_test.py"), "FIXTURES = [\n",
                     '    ("NAME", "strace", X86, "--- SIGCHLD {si_signo=SIGCHLD, si_pid=4242} ---\\n'
                     '+++ exited with 0 +++", "+++ exited with 0 +++"),\n'
                     '    ("NAME", "strace", X86, "--- SIGABRT {si_signo=SIGABRT} ---\\n",\n'
                     '     "--- SIGABRT {si_signo=SIGABRT} ---\\n"),\n'.replace("NAME", name))
        # 3. It drops lines: a mutation that makes it drop too many.
        insert_after(os.path.join(tree, "tests", "filter_mutations_test.py"), "MUTATIONS = [\n",
                     '    ("strace loses every signal, not only SIGCHLD",\n'
                     "     r'r\"^--- SIGCHLD \\{.*\\} ---\\n\"', r'r\"^--- SIG\\w+ \\{.*\\} ---\\n\"'),\n")

        made_up = ("--- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=4243} ---\n"
                   "--- SIGSEGV {si_signo=SIGSEGV, si_addr=NULL} ---\n")
        normal = self.python(tree, "-c", "import sys; from heapdemo_lab import filter; "
                             "print(filter.normalise(sys.argv[1], None, None, 'strace', 'amd64'))",
                             made_up, lab="lab").stdout.strip()
        self.assertEqual(normal, "['--- SIGSEGV {si_signo=SIGSEGV, si_addr=NULL} ---']",
                         "the filter does not give the made-up lines their normal form")
        rules = self.python(tree, "tests/filter_rules_test.py", lab="lab", ok=False)
        self.assertEqual(rules.returncode, 0, f"filter_rules fails:\n{rules.stdout}")
        mutations = self.python(tree, "tests/filter_mutations_test.py",
                                "tests/filter_rules_test.py", lab="lab", ok=False)
        self.assertEqual(mutations.returncode, 0, f"filter_mutations fails:\n{mutations.stdout}")
        self.assertIn("ok: strace loses every signal, not only SIGCHLD: the filter's test goes red",
                      mutations.stdout)

    def test_add_a_tool(self):
        tree = self.tree("lab", "exercises", "README.md", "debian", ".ci/packages", "tests")
        # 1. Its entry in the catalogue.
        append(os.path.join(tree, "lab", "views.toml"),
               '\n[[tools]]\nname = "bytepeek"\npackage = "bytepeek-tools"\n'
               'relation = "recommends"\n')
        # 2. Its package on the README's install line for the tests.
        readme = os.path.join(tree, "README.md")
        line = re.search(r"(?m)^apt-get install .*python3-pyflakes.*$", read(readme))
        self.assertIsNotNone(line, "the README has no install line for the tests")
        insert_after(readme, line.group(0), " bytepeek-tools")
        # 3. In the Depends of the installed tests that run every view.
        control = os.path.join(tree, "debian", "tests", "control")
        for test in ("doctor", "guide"):
            insert_after(control, f"Tests: {test}\nDepends: heapdemo,", " bytepeek-tools,")

        for relation, listed in (("recommends", True), ("suggests", False)):
            packages = self.python(tree, "lab/views.py", "tools", relation).stdout.split()
            self.assertEqual("bytepeek-tools" in packages, listed,
                             f"views.py tools {relation}: {packages}")
        self.assertIn("bytepeek-tools", self.run_in(tree, "bash", ".ci/packages").stdout.split(),
                      ".ci/packages does not install the new tool's package")
        held = self.python(tree, "tests/packages_test.py", tree, lab="lab", ok=False)
        # 77: a case could not run here (debian/rules unread), checked below.
        self.assertIn(held.returncode, (0, 77), f"package.tools fails on the new tool:\n{held.stdout}")
        if not (shutil.which("make") and os.path.exists("/usr/share/dpkg/architecture.mk")):
            self.skipTest("no make or dpkg-dev here: debian/rules cannot be read")
        filled = self.run_in(tree, "make", "-s", "-f", "debian/rules", "--eval",
                             "filled: ; @echo '$(call tools,recommends)'", "filled").stdout
        self.assertIn("bytepeek-tools", filled.strip().split(", "),
                      "debian/rules does not fill the new tool's package into Recommends")


if __name__ == "__main__":
    unittest.main(verbosity=2)
