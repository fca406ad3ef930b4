#!/usr/bin/env python3
"""heapdemo-exercise check of a class in the forms a teacher keeps, as
heapdemo-exercise(1) gives them: --csv read with Python's csv module,
--junit FILE read with junitparser, as CI reads it, --html FILE read with
Python's html.parser and shown by headless Chromium, and the JSON's
score, differing lines and seconds; each whole when the check is
stopped; the JUnit file and the page made new, never through a link, with
no control character and nothing but UTF-8 in them, a folder's name on
the page as text, never markup; and the teacher's notes' samples of each
form shaped as the forms are.

    exercise_forms_test.py --command PATH --specimen SRC --changes DIR CASE

CASE (--list gives them all): forms.class, forms.stopped, forms.files,
forms.lines.  The class's and the stopped checks need a sandbox, and skip
where none can be made.
"""

import collections
import csv
import html.parser
import io
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import junitparser

import timing
from exercise_command import (EVERY_CHECK, KEY, SPECIMEN, Case, args, command, find, main,
                              marked, memcheck_finding, needs_sandbox, read, run)
from heapdemo_lab import confined
from heapdemo_lab.exercises import check, class_page, junit, many_folders, report
from pictures_common import near, png_pixels

# The CSV's first columns, as the manual page names them; then a column a
# view, by its id.
FIRST_COLUMNS = ["folder", "exercise", "verdict", "found", "status", "views_held", "views_run",
                 "findings_counted"]
VIEW_COLUMNS = {KEY.AT_TERMINAL, *KEY.VIEWS}
CELLS = {"holds", "differs", "not run"}
# The lines that differ that a view gives at most, as the manual page says.
AT_MOST = 50
# The keys the JSON had before these forms, which scripts rely on.
FOLDER_KEYS = {"folder", "source", "exercise", "verdict", "status", "differs", "views",
               "not_run", "sanitizers", "compiler", "error"}
VIEW_KEYS = {"view", "name", "check", "at_terminal", "holds", "differs", "command"}
STOPPED = "not checked: stopped"
# The page's first columns, then a column a view, headed by its name in the
# key; the plain run's check at a terminal by a name of its own.
PAGE_COLUMNS = ["folder", "exercise", "verdict", "found", "score"]
PAGE_VIEWS = {"plain run at a terminal": KEY.AT_TERMINAL,
              **{name: view for view, name in KEY.VIEWS.items()}}
# A folder's name that would be markup, with an escape in it, and as the
# page shows it.
HOSTILE, HOSTILE_SHOWN = "odd<b>\x1b[31m", "odd<b>\\x1b[31m"


class Page(html.parser.HTMLParser):
    """An HTML page as a browser parses it: its declaration, every start
    tag with its attributes, every text outside its style, the style's
    text, and each table's rows of cells."""

    class Cell:
        def __init__(self, tag, attributes):
            self.tag, self.attributes, self.parts = tag, attributes, []

        @property
        def text(self):
            return "\n".join(self.parts)

        @property
        def word(self):
            """What the cell says first."""
            return next((part.strip() for part in self.parts if part.strip()), "")

    def __init__(self, path):
        super().__init__(convert_charrefs=True)
        self.declaration, self.tags, self.texts, self.style = None, [], [], ""
        self.tables, self.cell, self.in_style = [], None, False
        with open(path, encoding="utf-8") as f:
            self.feed(f.read())
        self.close()

    def handle_decl(self, decl):
        self.declaration = decl

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.append((tag, attributes))
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = self.Cell(tag, attributes)
            self.tables[-1][-1].append(self.cell)
        elif tag == "style":
            self.in_style = True

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.cell = None
        elif tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.style += data
            return
        self.texts.append(data)
        if self.cell is not None:
            self.cell.parts.append(data)

    def rows(self):
        """The one table's header, by its names, and its rows."""
        (table,) = self.tables
        header, *rows = table
        return [cell.text for cell in header], rows


def csv_rows(text):
    return list(csv.reader(io.StringIO(text)))


def sample(language):
    """The teacher's notes' block of LANGUAGE."""
    notes = read(os.path.join(args.changes, "TEACHING.md"))
    found = re.findall(rf"^```{language}\n(.*?)^```$", notes, re.S | re.M)
    if len(found) != 1:
        raise AssertionError(f"TEACHING.md has {len(found)} blocks of {language}, not one")
    return found[0]


def shape(element, at=""):
    """Each element's path of tags, with the names of its attributes."""
    here = f"{at}/{element.tag}"
    found = {(here, frozenset(element.attrib))}
    for child in element:
        found |= shape(child, here)
    return found


def start(number, folder, source=None):
    status, out, err = run("start", number, folder)
    if status != 0:
        raise AssertionError(f"start {number} {folder}\n{out}{err}")
    if source is not None:
        with open(os.path.join(folder, "heapdemo.cpp"), "w", encoding="utf-8") as f:
            f.write(source)
    return folder


class Scratch:
    """A folder and a state folder for a whole test class."""

    @classmethod
    def made(cls):
        scratch = tempfile.TemporaryDirectory(prefix="heapdemo-exercise-test.")
        cls.addClassCleanup(scratch.cleanup)
        state = os.environ.get("XDG_STATE_HOME")
        os.environ["XDG_STATE_HOME"] = os.path.join(scratch.name, "state")
        cls.addClassCleanup(Case.restore, state)
        return scratch.name


class Class(Scratch, unittest.TestCase):
    """One class, checked twice: as JSON with a JUnit file and the page,
    and as CSV."""

    @classmethod
    def setUpClass(cls):
        probe = confined.probe()
        if not probe.works:
            raise unittest.SkipTest(f"a check of many folders needs a sandbox, and none can be "
                                    f"made here: {probe.cause}")
        work = cls.made()
        cls.kinds = ["fixed", "not-fixed", "broken", "nothing"]
        cls.folders = {
            "fixed": start("01", os.path.join(work, "fixed"), SPECIMEN),
            "not-fixed": start("02", os.path.join(work, "not-fixed")),
            "broken": start("03", os.path.join(work, "broken"),
                            SPECIMEN.replace("return 0;", "return 0")),
            "nothing": os.path.join(work, "nothing"),
        }
        os.mkdir(cls.folders["nothing"])
        # The fixed one's findings: one that counts, one made up, and one
        # that heapdemo's own view prints too.
        cls.findings = [memcheck_finding("01"), "memcheck: ==7== made up",
                        "memcheck: ==7== HEAP SUMMARY:"]
        find(cls.folders["fixed"], *cls.findings)
        folders = [cls.folders[kind] for kind in cls.kinds]
        # A folder whose name would be markup, and whose source does not
        # build, in the JSON's check alone.
        cls.json_kinds = cls.kinds + ["hostile"]
        cls.folders["hostile"] = os.path.join(work, HOSTILE)
        os.mkdir(cls.folders["hostile"])
        with open(os.path.join(cls.folders["hostile"], "heapdemo.cpp"), "w") as f:
            f.write("#error x\n")
        cls.shown = {**cls.folders, "hostile": os.path.join(work, HOSTILE_SHOWN)}
        cls.work = work
        cls.junit_path = os.path.join(work, "report.xml")
        cls.page_path = os.path.join(work, "class.html")
        wall = ("--timeout", timing.option(timing.LOOSE_RUN_WALL))
        cls.json_status, out, cls.json_err = run("check", *wall, "--json", "--junit",
                                                 cls.junit_path, "--html", cls.page_path,
                                                 *folders, cls.folders["hostile"])
        cls.document = json.loads(out)
        cls.entries = {kind: one for kind, one in zip(cls.json_kinds, cls.document["folders"])}
        cls.csv_status, cls.csv_out, cls.csv_err = run("check", *wall, "--csv", *folders)

    def test_csv(self):
        # The worst folder's status: one could not be checked.
        self.assertEqual(self.csv_status, 2, self.csv_err)
        header, *rows = csv_rows(self.csv_out)
        self.assertEqual(header[:len(FIRST_COLUMNS)], FIRST_COLUMNS)
        views = header[len(FIRST_COLUMNS):]
        self.assertEqual((len(views), set(views)), (len(VIEW_COLUMNS), VIEW_COLUMNS))
        self.assertEqual([row[0] for row in rows], [self.folders[kind] for kind in self.kinds])
        verdicts = {"fixed": "fixed", "not-fixed": "not fixed", "broken": "does not build",
                    "nothing": "could not be checked"}
        for kind, row in zip(self.kinds, rows):
            with self.subTest(kind):
                self.assertEqual(len(row), len(header), row)
                cells = dict(zip(header, row))
                self.assertEqual((cells["exercise"], cells["verdict"]),
                                 ({"nothing": ""}.get(kind, {"fixed": "01", "not-fixed": "02",
                                                             "broken": "03"}.get(kind)),
                                  verdicts[kind]))
                self.assertEqual((cells["found"], cells["findings_counted"]),
                                 {"fixed": ("found", "1"), "nothing": ("", "")}.get(
                                     kind, ("not found", "0")))
                by_view = {view: cells[view] for view in views}
                self.assertLessEqual(set(by_view.values()), CELLS)
                if kind in ("broken", "nothing"):
                    self.assertEqual(set(by_view.values()), {"not run"})
                    self.assertEqual((cells["views_held"], cells["views_run"]),
                                     ("0", "0") if kind == "broken" else ("", ""))
                    self.assertIn("error:" if kind == "broken" else "holds no heapdemo.cpp",
                                  cells["status"])
                    continue
                differs = {view for view, cell in by_view.items() if cell == "differs"}
                ran = {view for view, cell in by_view.items() if cell != "not run"}
                want = marked("02") & EVERY_CHECK if kind == "not-fixed" else set()
                self.assertEqual(differs, want)
                self.assertLessEqual(EVERY_CHECK | {KEY.AT_TERMINAL}, ran)
                self.assertEqual((int(cells["views_held"]), int(cells["views_run"])),
                                 (len(ran) - len(differs), len(ran)))
                # Its status is its line's words: the views that differ, by
                # their names in the key.
                if differs:
                    self.assertRegex(cells["status"], rf"^{len(differs)} views differ: ")
                    self.assertEqual(set(cells["status"].split(": ", 1)[1].split(", ")),
                                     {KEY.VIEWS[view] for view in differs})
                else:
                    self.assertEqual(cells["status"], "")

    def test_json_adds_the_score_the_lines_and_the_seconds(self):
        self.assertEqual(self.json_status, 2, self.json_err)
        self.assertEqual(self.document["differing_lines_at_most"], AT_MOST)
        for kind, one in self.entries.items():
            with self.subTest(kind):
                self.assertLessEqual(FOLDER_KEYS, set(one))
                views = one["views"]
                held = sum(view["holds"] for view in views)
                # The findings counted of those given; none judged where the
                # folder names no exercise.
                judged = {"fixed": (1, 3), "nothing": None, "hostile": (None, None)}.get(
                    kind, (0, 0))
                self.assertEqual(one["score"], None if judged is None else
                                 {"views_held": held, "views_run": len(views),
                                  "findings_counted": judged[0], "findings_given": judged[1]})
                for view in views:
                    self.assertLessEqual(VIEW_KEYS, set(view))
                    self.assertIsInstance(view["seconds"], (int, float))
                    self.assertGreater(view["seconds"], 0)
                    lines = view["differing_lines"]
                    if view["holds"]:
                        self.assertEqual((lines, view["differing_line_count"]), ([], 0))
                        continue
                    self.assertTrue(lines, view)
                    self.assertEqual(len(lines), min(view["differing_line_count"], AT_MOST))
                    for line in lines:
                        self.assertEqual(set(line), {"line", "shows", "heapdemo_line", "heapdemo"})
                        self.assertTrue(line["shows"] is not None or line["heapdemo"] is not None)
                        self.assertEqual(line["line"] is None, line["shows"] is None)
                        self.assertEqual(line["heapdemo_line"] is None, line["heapdemo"] is None)
        # Beside the verdict, what the findings came to, each with why not.
        fixed = self.entries["fixed"]
        self.assertEqual((fixed["verdict"], fixed["found"], fixed["found_by"]),
                         ("fixed", "found", ["memcheck"]))
        self.assertEqual([(one["finding"], one["view"], one["counts"], one["why"])
                          for one in fixed["findings"]],
                         [(self.findings[0], "memcheck", True, None),
                          (self.findings[1], "memcheck", False,
                           "memcheck does not print this line for exercise 01"),
                          (self.findings[2], "memcheck", False,
                           "heapdemo's own view prints it too")])
        self.assertEqual([(self.entries[kind]["found"], self.entries[kind]["findings_none"])
                          for kind in ("not-fixed", "broken", "nothing", "hostile")],
                         [("not found", "findings.txt names no finding")] * 2 + [(None, None)] * 2)
        # Exercise 02 frees not the text block: ltrace lacks heapdemo's free.
        (calls,) = [view for view in self.entries["not-fixed"]["views"] if view["view"] == "calls"]
        self.assertIn({"line": None, "shows": None, "heapdemo_line": 6,
                       "heapdemo": "free(<100-byte block>) = <void>"}, calls["differing_lines"])

    def test_junit(self):
        xml = junitparser.JUnitXml.fromfile(self.junit_path)
        suites = list(xml)
        self.assertEqual([suite.name for suite in suites],
                         [self.shown[kind] for kind in self.json_kinds])
        for kind, suite in zip(self.json_kinds, suites):
            with self.subTest(kind):
                one, cases = self.entries[kind], list(suite)
                results = {case.name: [type(result).__name__ for result in case.result]
                           for case in cases}
                if kind == "nothing":
                    self.assertEqual(results, {"check": ["Error"]})
                    self.assertIn("holds no heapdemo.cpp", cases[0].result[0].message)
                    continue
                # The findings' testcase, of a folder that names an exercise:
                # a failure where none counts, with each finding's why.
                findings = results.pop("findings", "none")
                self.assertEqual(findings, {"fixed": [], "hostile": "none"}.get(kind, ["Failure"]))
                if kind == "not-fixed":
                    (case,) = [case for case in cases if case.name == "findings"]
                    self.assertEqual(case.result[0].message, "findings.txt names no finding")
                cases = [case for case in cases if case.name != "findings"]
                if kind in ("broken", "hostile"):
                    self.assertEqual(results, {"build": ["Failure"]})
                    self.assertIn("error:", cases[0].result[0].text)
                    continue
                # A testcase a view, a failure where it differs, with what
                # differs and the command that shows it.
                views = {view["check"]: view for view in one["views"]}
                ran = {name: kinds for name, kinds in results.items() if kinds != ["Skipped"]}
                self.assertEqual(set(ran), set(views))
                self.assertEqual((suite.tests, suite.failures),
                                 (len(cases) + 1, sum(not view["holds"] for view in views.values())
                                  + (kind != "fixed")))
                for case in cases:
                    if results[case.name] == ["Skipped"]:
                        continue
                    view = views[case.name]
                    self.assertGreaterEqual(float(case.time), 0)
                    if view["holds"]:
                        self.assertEqual(results[case.name], [])
                        continue
                    (failure,) = case.result
                    self.assertEqual(failure.message, view["differs"])
                    self.assertIn(f"to see it, in {self.folders[kind]}: {view['command']}",
                                  failure.text)
                    # In check's words, and no line the filter left blank.
                    said = failure.text.splitlines()[:-1]
                    self.assertTrue(said and all(re.match(r"(line \d+: only in yours|"
                                                          r"heapdemo's line \d+: missing): ", line)
                                                 for line in said), failure.text)
                    self.assertFalse([line for line in said
                                      if re.search(r": (==PID==)?\s*(;|\(|$)", line)],
                                     failure.text)
                failed = {re.search(r"\(([^()]+)\)$", name).group(1) for name, kinds in
                          results.items() if kinds == ["Failure"]}
                self.assertEqual(failed, {KEY.VIEWS[view] for view in
                                          (marked("02") & EVERY_CHECK if kind == "not-fixed"
                                           else set())})

    def test_page(self):
        page = Page(self.page_path)
        self.assertEqual(page.declaration.lower(), "doctype html")
        self.assertIn(("meta", {"charset": "utf-8"}), page.tags)
        self.assertIn("5 folders: 1 fixed, 1 not fixed, 2 do not build, 1 could not be checked",
                      page.texts)
        names, rows = page.rows()
        self.assertEqual(names[:len(PAGE_COLUMNS)], PAGE_COLUMNS)
        views = [PAGE_VIEWS.get(name, name) for name in names[len(PAGE_COLUMNS):]]
        self.assertEqual(sorted(views), sorted(PAGE_VIEWS.values()))
        self.assertEqual([row[0].text for row in rows],
                         [self.shown[kind] for kind in self.json_kinds])
        for kind, row in zip(self.json_kinds, rows):
            with self.subTest(kind):
                one = self.entries[kind]
                score = one["score"]
                found = {"found": "found by memcheck", None: ""}.get(one["found"], one["found"])
                counted = (f"; findings: {score['findings_counted']} of {score['findings_given']}"
                           if score and score["findings_given"] is not None else "")
                self.assertEqual([cell.word for cell in row[1:len(PAGE_COLUMNS)]],
                                 [one["exercise"] or "", one["verdict"], found,
                                  f"{score['views_held']} of {score['views_run']}{counted}"
                                  if score else ""])
                # Each finding, with why it does not count, at hand.
                for finding in one["findings"]:
                    self.assertIn(finding["finding"], row[3].text)
                    if finding["why"]:
                        self.assertIn(finding["why"], row[3].text)
                if kind in ("broken", "hostile", "nothing"):
                    # One cell across the views, with why.
                    (whole,) = row[len(PAGE_COLUMNS):]
                    self.assertEqual(whole.attributes.get("colspan"), str(len(views)))
                    # Why: the compiler's first error, or what the folder lacks.
                    self.assertRegex(whole.text, re.escape(f"{self.shown[kind]} holds no heapdemo.cpp")
                                     if kind == "nothing" else
                                     re.escape(f"{self.shown[kind]}/heapdemo.cpp:") + r"\d+:\d+: error: ")
                    continue
                self.assertEqual(len(row), len(names))
                cells = dict(zip(views, row[len(PAGE_COLUMNS):]))
                ran = {view["view"]: view for view in one["views"]}
                notes = {note["view"]: note["why"] for note in one["not_run"]}
                self.assertEqual({view: cell.word for view, cell in cells.items()},
                                 {view: ("not run" if view not in ran else
                                         "holds" if ran[view]["holds"] else "differs")
                                  for view in views})
                for view, cell in cells.items():
                    if view in notes:
                        self.assertIn(notes[view], cell.text)
                    if view in ran and not ran[view]["holds"]:
                        # What differs first, and the command that shows it.
                        self.assertIn(ran[view]["differs"], cell.text)
                        self.assertIn(f"to see it, in {self.folders[kind]}: "
                                      f"{ran[view]['command']}", cell.text)
        # A name from elsewhere is text: no tag of it, and no escape.
        self.assertNotIn("b", [tag for tag, _ in page.tags])
        with open(self.page_path, "rb") as f:
            self.assertNotIn(b"\x1b", f.read())
        # It loads nothing: no script, no link, no picture, no address.
        self.assertEqual([tag for tag, _ in page.tags
                          if tag in ("script", "link", "img", "iframe", "object", "embed")], [])
        self.assertEqual([(tag, name, value) for tag, attributes in page.tags
                          for name, value in attributes.items()
                          if name in ("src", "href", "srcset", "data", "action")], [])
        self.assertNotRegex(page.style, r"url\(|@import")

    def test_page_in_a_browser(self):
        browser = shutil.which("chromium")
        if not browser:
            if os.environ.get("CI") and not os.environ.get("CI_WITHOUT_BROWSER"):
                self.fail("chromium not found: install the Debian package chromium")
            self.skipTest("chromium not found (the Debian package chromium)")
        page = Page(self.page_path)
        _, rows = page.rows()
        words = {cell.word: cell.attributes.get("class") for row in rows for cell in row}

        def colour(word):
            """The background the page's style gives the cells that say WORD."""
            found = re.search(rf"td\.{re.escape(words[word])}\b[^{{}}]*\{{[^}}]*"
                              r"background(?:-color)?:\s*(#[0-9a-fA-F]{6})", page.style)
            self.assertTrue(found, f"no background for a cell that {word}: {page.style}")
            return found[1]
        differs, holds = colour("differs"), colour("holds")
        self.assertNotEqual(differs.lower(), holds.lower())
        shot = os.path.join(self.work, "class.png")
        result = subprocess.run(
            [browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--force-device-scale-factor=1", f"--user-data-dir={os.path.join(self.work, 'profile')}",
             "--window-size=1920,1080", f"--screenshot={shot}",
             pathlib.Path(self.page_path).as_uri()],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        if not os.path.exists(shot):
            self.skipTest(f"Chromium cannot run here (status {result.returncode}): "
                          + result.stderr.decode("utf-8", "replace")[-1500:])
        counted = collections.Counter(pixel for line in png_pixels(shot) for pixel in line)
        # Not blank: text on a background, in many shades.
        self.assertGreater(len(counted), 20, counted.most_common(5))
        self.assertGreater(sum(n for pixel, n in counted.items() if max(pixel) < 80), 500)
        # Each differing cell in its colour, and the cells that hold in
        # theirs: a cell is some thousand pixels.
        for word, want in (("differs", differs), ("holds", holds)):
            with self.subTest(word):
                self.assertGreater(sum(n for pixel, n in counted.items() if near(pixel, want)),
                                   1000)

    def test_the_notes_samples_are_shaped_as_the_forms(self):
        header, *rows = csv_rows(sample("csv"))
        self.assertEqual(header, csv_rows(self.csv_out)[0])
        self.assertTrue(rows)
        for row in rows:
            self.assertEqual(len(row), len(header), row)
            self.assertLessEqual(set(row[len(FIRST_COLUMNS):]), CELLS, row)
        noted = shape(ElementTree.fromstring(sample("xml").encode()))
        written = shape(ElementTree.parse(self.junit_path).getroot())
        self.assertLessEqual(noted, written)
        # The page's table cut short: tags and attributes as the page's,
        # its columns among the page's.
        with tempfile.NamedTemporaryFile("w", suffix=".html", encoding="utf-8") as f:
            f.write(sample("html"))
            f.flush()
            noted = Page(f.name)
        page = Page(self.page_path)
        self.assertLessEqual({(tag, frozenset(attributes)) for tag, attributes in noted.tags},
                             {(tag, frozenset(attributes)) for tag, attributes in page.tags})
        (noted_names, (noted_row,)), (names, _) = noted.rows(), page.rows()
        self.assertLessEqual(set(noted_names), set(names))
        self.assertEqual(len(noted_row), len(noted_names))
        # A folder cut short to one view: its keys are the folder's, and
        # its finding's and view's all of theirs.
        entry, fixed = self.entries["not-fixed"], self.entries["fixed"]
        (view,) = [view for view in entry["views"] if view["view"] == "calls"]
        noted = json.loads(sample("json"))
        self.assertLessEqual(set(noted), set(entry))
        self.assertEqual(set(noted["score"]), set(entry["score"]))
        self.assertEqual(set(noted["findings"][0]), set(fixed["findings"][0]))
        (noted_view,) = noted["views"]
        self.assertEqual(set(noted_view), set(view))
        self.assertEqual(set(noted_view["differing_lines"][0]), set(view["differing_lines"][0]))


class Stopped(Case):
    """Stopped, each form is whole: a row or a suite for every folder, the
    folders not checked marked so, and the file in its place."""

    # The folder that sleeps first: the one after it, checked while it
    # sleeps, is in each form with its own verdict all the same.
    SIGNALS = {"csv-by-ctrl-c": ("--csv", signal.SIGINT, 130, ["sleeps", "nothing"]),
               "lines-by-sigterm": (None, signal.SIGTERM, 143, ["sleeps", "nothing"])}

    def test_stopped(self):
        needs_sandbox(self)
        folders = {"nothing": os.path.join(self.work, "nothing"),
                   "sleeps": self.start_in("02", os.path.join(self.work, "sleeps"),
                                           "#include <unistd.h>\n" + SPECIMEN.replace(
                                               "    return 0;", "    sleep(600);\n    return 0;"))}
        os.mkdir(folders["nothing"])
        for name, (form, number, status, kinds) in self.SIGNALS.items():
            with self.subTest(name):
                place = os.path.join(self.work, name)
                os.mkdir(place)
                path, page = os.path.join(place, "report.xml"), os.path.join(place, "class.html")
                argv = command("check", *([form] if form else []), "--junit", path,
                               "--html", page, *(folders[kind] for kind in kinds))
                with subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL) as checking:
                    # The sleeper's runs go on to their limit.
                    time.sleep(timing.scaled(4))
                    checking.send_signal(number)
                    out, err = checking.communicate(
                        timeout=timing.scaled(timing.STOPPED_ENDS_WITHIN) + 5)
                self.assertEqual(checking.returncode, status, err.decode())
                self.assertNotIn(b"Traceback", err)
                self.assertEqual(sorted(os.listdir(place)), ["class.html", "report.xml"])
                suites = list(junitparser.JUnitXml.fromfile(path))
                self.assertEqual([suite.name for suite in suites],
                                 [folders[kind] for kind in kinds])
                errors = {suite.name: [result.message for case in suite for result in case.result]
                          for suite in suites}
                nothing = f"{folders['nothing']} holds no heapdemo.cpp"
                self.assertEqual(errors[folders["sleeps"]], [STOPPED])
                # The page: a row a folder, the one stopped by its verdict
                # and why, across the views.
                _, rows = Page(page).rows()
                self.assertEqual([[cell.text for cell in row] for row in rows][0],
                                 [folders["sleeps"], "", "could not be checked", "", "",
                                  STOPPED])
                self.assertEqual([row[0].text for row in rows], [folders[kind] for kind in kinds])
                self.assertEqual(errors[folders["nothing"]], [nothing])
                if form == "--csv":
                    header, *rows = csv_rows(out.decode())
                    self.assertEqual([(row[0], row[2], row[4]) for row in rows],
                                     [(folders["sleeps"], "could not be checked", STOPPED),
                                      (folders["nothing"], "could not be checked", nothing)])
                else:
                    self.assertEqual(out.decode().splitlines()[-1],
                                     f"stopped: 1 of {len(kinds)} folders checked")


class Files(Case):
    """The JUnit file and the page: made new, never written through a
    link; where one cannot be made, one line says why before any check,
    and nothing of either is left."""

    def test_where_it_cannot_be_made(self):
        broken = self.start_in("03", os.path.join(self.work, "broken"),
                               SPECIMEN.replace("return 0;", "return 0"))
        kept = os.path.join(self.work, "kept")
        for option, other in (("--junit", "--html"), ("--html", "--junit")):
            for name, path in (("no such folder", os.path.join(self.work, "none", "report.xml")),
                               ("a folder", self.work),
                               ("a folder, by a name that ends with /", self.work + "/")):
                with self.subTest(option=option, path=name):
                    status, out, err = run("check", other, kept, option, path, broken)
                    self.assertEqual((status, out, len(err.splitlines())), (2, "", 1), err)
                    self.assertRegex(err, rf"^heapdemo-exercise: .*{re.escape(path)}")
                    self.assertFalse(os.path.exists(kept))
                    self.assertEqual([name for name in os.listdir(self.work)
                                      if name.startswith(".")], [])

    def test_in_place_of_a_file_or_a_link(self):
        broken = self.start_in("03", os.path.join(self.work, "broken"),
                               SPECIMEN.replace("return 0;", "return 0"))
        paths = {"--junit": os.path.join(self.work, "report.xml"),
                 "--html": os.path.join(self.work, "class.html")}
        targets = {option: os.path.join(self.work, f"target{option}") for option in paths}
        for name in ("a file", "a link"):
            with self.subTest(name):
                for option, path in paths.items():
                    with open(targets[option], "w") as f:
                        f.write("kept\n")
                    if name == "a link":
                        os.symlink(targets[option], path)
                    else:
                        with open(path, "w") as f:
                            f.write("old\n")
                status, out, err = run("check", *(word for option, path in paths.items()
                                                  for word in (option, path)), broken)
                # The lines go to standard output all the same.
                self.assertEqual(status, 3, err)
                self.assertRegex(out, r"(?m)^exercise 03: does not build: ")
                for option, path in paths.items():
                    self.assertFalse(os.path.islink(path), option)
                    self.assertEqual(read(targets[option]), "kept\n", option)
                (suite,) = junitparser.JUnitXml.fromfile(paths["--junit"])
                self.assertEqual(suite.name, broken)
                _, rows = Page(paths["--html"]).rows()
                self.assertEqual([(row[0].text, row[2].text) for row in rows],
                                 [(broken, "does not build")])
                self.assertEqual([name for name in os.listdir(self.work) if name.startswith(".")],
                                 [])
                for path in paths.values():
                    os.unlink(path)

    def test_words_from_elsewhere(self):
        # A folder's name with markup, an escape, a byte that is no UTF-8,
        # a control character and U+FFFE, which XML forbids.
        odd = os.path.join(os.fsencode(self.work),
                           b"odd<i>&amp;\x1b[31m\xff\x01\xef\xbf\xbe-x")
        os.mkdir(odd)
        shown = os.path.join(self.work, "odd<i>&amp;\\x1b[31m\\xff\\x01")
        path, page = os.path.join(self.work, "report.xml"), os.path.join(self.work, "class.html")
        status, out, err = run("check", "--csv", "--junit", path, "--html", page, odd)
        self.assertEqual(status, 2, err)
        (_, row) = csv_rows(out)
        self.assertEqual(row[0], shown + "\ufffe-x")
        for written in (path, page):
            with self.subTest(written):
                with open(written, "rb") as f:
                    text = f.read().decode("utf-8")
                self.assertEqual(re.findall(r"[\x00-\x09\x0b-\x1f\x7f-\x9f\ud800-\udfff]", text), [])
        self.assertEqual(re.findall(r"[\ufffe\uffff]", read(path)), [])
        (suite,) = junitparser.JUnitXml.fromfile(path)
        self.assertEqual(suite.name, shown + "\\ufffe-x")
        # On the page, as the lines show it, as text: no tag of it.
        parsed = Page(page)
        _, (row,) = parsed.rows()
        self.assertEqual(row[0].text, shown + "\ufffe-x")
        self.assertNotIn("i", [tag for tag, _ in parsed.tags])


class Lines(unittest.TestCase):
    """A view's differing lines, as a diff of its run and heapdemo's gives
    them, and at most 50 of them in JSON and JUnit, with their count; and
    the views not run, by their ids and names."""

    DIFFS = {
        "a line more": (["a", "b", "X", "c"], ["a", "b", "c"], [(3, "X", None, None)]),
        "a line less": (["a", "c"], ["a", "b", "c"], [(None, None, 2, "b")]),
        "a line changed": (["a", "X", "c"], ["a", "b", "c"], [(2, "X", 2, "b")]),
        "changed, and one more": (["a", "X", "Y"], ["a", "b"],
                                  [(2, "X", 2, "b"), (3, "Y", None, None)]),
        "the same": (["a", "b"], ["a", "b"], []),
    }

    def test_differing_lines(self):
        for name, (got, want, lines) in self.DIFFS.items():
            with self.subTest(name):
                self.assertEqual(check.differing_lines(got, want), lines)

    def test_at_most_50(self):
        name = f"{KEY.PROMISES['calls']} ({KEY.VIEWS['calls']})"
        lines = [(at, f"got {at}", at, f"want {at}") for at in range(1, 62)]
        found = check.Verdict("f/heapdemo.cpp", check.NOT_FIXED, [(name, False, "line 1")],
                              [], [], "", looked={name: check.Looked(0.5, lines)})
        checked = many_folders.Checked("f", "f/heapdemo.cpp", "02", check.NOT_FIXED, found)
        (view,) = report.document([checked])["folders"][0]["views"]
        self.assertEqual((len(view["differing_lines"]), view["differing_line_count"]),
                         (AT_MOST, 61))
        self.assertEqual(view["differing_lines"][-1]["shows"], f"got {AT_MOST}")
        with tempfile.NamedTemporaryFile(suffix=".xml") as f:
            f.write(junit.document([checked]))
            f.flush()
            ((case,),) = junitparser.JUnitXml.fromfile(f.name)
        said = case.result[0].text.splitlines()
        self.assertEqual([line for line in said if line.startswith("line ")],
                         [f"line {at}: only in yours: got {at}; missing: want {at}"
                          for at in range(1, AT_MOST + 1)])
        self.assertIn("and 11 lines more", said)

    def test_every_check_that_differs_is_counted_and_named(self):
        # The plain run at a terminal and its other ways differ, as a
        # double free's do: two of the three checks, each named.
        run = KEY.VIEWS[KEY.RUN]
        names = [f"the line at a terminal ({run})", f"{KEY.PROMISES[KEY.RUN]} ({run})",
                 f"{KEY.PROMISES['calls']} ({KEY.VIEWS['calls']})"]
        found = check.Verdict("f/heapdemo.cpp", check.NOT_FIXED,
                              [(names[0], False, "x"), (names[1], False, "y"), (names[2], True, None)],
                              [], [], "")
        checked = many_folders.Checked("f", "f/heapdemo.cpp", "03", check.NOT_FIXED, found)
        self.assertEqual(report.short(checked),
                         ("not fixed", f"2 views differ: {class_page.AT_TERMINAL}, {run}"))
        (entry,) = report.document([checked])["folders"]
        self.assertEqual((entry["differs"], entry["score"]["views_held"]),
                         ([class_page.AT_TERMINAL, run], 1))

    def test_views_not_run(self):
        # A sanitizer whose runtime is missing is noted by its name in the
        # key; a view not run after the plain run passed a limit, by its
        # check's.
        calls = f"{KEY.PROMISES['calls']} ({KEY.VIEWS['calls']})"
        notes = [(KEY.VIEWS["msan"], "clang++ is not installed"),
                 (calls, "the program does not end")]
        found = check.Verdict("f/heapdemo.cpp", check.NOT_FIXED, [], notes, [], "")
        checked = many_folders.Checked("f", "f/heapdemo.cpp", "02", check.NOT_FIXED, found)
        (entry,) = report.document([checked])["folders"]
        self.assertEqual([(note["view"], note["why"]) for note in entry["not_run"]],
                         [("msan", "clang++ is not installed"),
                          ("calls", "the program does not end")])
        (row,) = report.table([checked])[1:]
        self.assertEqual(set(row[len(FIRST_COLUMNS):]), {"not run"})
        with tempfile.NamedTemporaryFile(suffix=".xml") as f:
            f.write(junit.document([checked]))
            f.flush()
            (suite,) = junitparser.JUnitXml.fromfile(f.name)
        # Named as where they run, whatever the machine lacks.
        self.assertEqual([(case.name, [(type(result).__name__, result.message)
                                       for result in case.result]) for case in suite],
                         [(f"{KEY.PROMISES['msan']} ({KEY.VIEWS['msan']})",
                           [("Skipped", "clang++ is not installed")]),
                          (calls, [("Skipped", "the program does not end")])])
        self.assertEqual(suite.skipped, 2)
        # On the page, each in its view's column, with why.
        with tempfile.NamedTemporaryFile(suffix=".html") as f:
            f.write(class_page.document([checked]))
            f.flush()
            names, (row,) = Page(f.name).rows()
        cells = {PAGE_VIEWS.get(name): cell for name, cell in zip(names, row)}
        self.assertEqual({view: cells[view].word for view in ("msan", "calls", "memcheck")},
                         dict.fromkeys(("msan", "calls", "memcheck"), "not run"))
        self.assertIn("clang++ is not installed", cells["msan"].text)
        self.assertIn("the program does not end", cells["calls"].text)


if __name__ == "__main__":
    main({"forms.class": ("Class", None), "forms.stopped": ("Stopped", None),
          "forms.files": ("Files", None), "forms.lines": ("Lines", None)})
