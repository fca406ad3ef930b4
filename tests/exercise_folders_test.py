#!/usr/bin/env python3
"""heapdemo-exercise check of a class's folders, and of one, as lines or
JSON: each folder's verdict in the order given, the views that differ,
a summary, and the exit status of the worst.

    exercise_folders_test.py --command PATH --specimen SRC --changes DIR CASE

CASE (--list gives them all): folders.NAME.  Each needs a sandbox, and
skips where none can be made.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import time

import timing
from cases import rows
from exercise_command import (EVERY_CHECK, KEY, SPECIMEN, Case, command, main, marked,
                              needs_sandbox, run)
from heapdemo_lab.terminal import at_terminal

# What each kind of folder's check comes to, and the exercise it names.
KIND = {"fixed": ("fixed", "01"), "not-fixed": ("not fixed", "02"),
        "broken": ("does not build", "03"), "nothing": ("could not be checked", None)}
VERDICTS = ("fixed", "not fixed", "could not be checked", "does not build")
# The folders checked at once, and the exit status: of many, the worst
# stands, 2, then 3, then 1.
FOLDERS = {
    "all-fixed": (["fixed"], 0),
    "not-fixed": (["fixed", "not-fixed"], 1),
    "does-not-build": (["not-fixed", "broken", "fixed"], 3),
    "could-not-be-checked": (["broken", "nothing", "not-fixed"], 2),
    "one-does-not-build": (["broken"], 3),
    "one-could-not-be-checked": (["nothing"], 2),
}
# The views the key marks for the folder that is not fixed, exercise 02,
# by the names a check gives them.
MARKED_02 = {KEY.VIEWS[view] for view in marked("02") & EVERY_CHECK}
# A folder's line; of one that names an exercise, what its findings came
# to follows.
LINE = re.compile(r"^(.+?): +(?:exercise (\d\d): )?(fixed|not fixed|does not build|"
                  r"could not be checked)(?:: (.*?))?(?:; (found by .+|not found))?$")


class Folders(Case):

    def setUp(self):
        super().setUp()
        needs_sandbox(self)
        # A folder of each kind: fixed, not fixed, does not build, and one
        # without a source.
        self.folders = {
            "fixed": self.start_in("01", os.path.join(self.work, "fixed"), SPECIMEN),
            "not-fixed": self.start_in("02", os.path.join(self.work, "not-fixed")),
            "broken": self.start_in("03", os.path.join(self.work, "broken"),
                                    SPECIMEN.replace("return 0;", "return 0")),
            "nothing": os.path.join(self.work, "nothing"),
        }
        os.mkdir(self.folders["nothing"])

    def checked(self, kinds, *options):
        status, out, err = run("check", *options, *(self.folders[kind] for kind in kinds))
        self.assertNotIn("Traceback", err)
        return status, out, err

    def want(self, kinds):
        return [(self.folders[kind], KIND[kind][1], KIND[kind][0]) for kind in kinds]

    def test_as_lines(self):
        for name in rows(FOLDERS):
            kinds, status = FOLDERS[name]
            with self.subTest(name):
                got, out, err = self.checked(kinds)
                self.assertEqual(got, status, out + err)
                lines = out.splitlines()
                if len(kinds) == 1:
                    # Of one folder: its views, or one line of why not.
                    verdict, number = KIND[kinds[0]]
                    if number is None:
                        self.assertEqual((out, len(err.splitlines())), ("", 1), err)
                    else:
                        self.assertRegex(out, f"(?m)^exercise {number}: {verdict}: ")
                    continue
                found = [LINE.match(line) for line in lines]
                rows_ = [m.groups() for m in found if m]
                self.assertEqual([row[:3] for row in rows_], self.want(kinds), out)
                # None of them found anything: their findings name none.
                self.assertEqual([row[4] for row in rows_],
                                 [None if kind == "nothing" else "not found" for kind in kinds],
                                 out)
                for folder, _, said, more, _ in rows_:
                    if said == "not fixed":
                        self.assertEqual(set((more or "").split(": ", 1)[-1].split(", ")),
                                         MARKED_02, folder)
                # The summary: how many of each verdict.
                for verdict in VERDICTS:
                    n = sum(KIND[kind][0] == verdict for kind in kinds)
                    self.assertTrue(f"{n} {verdict}" in lines[-1] or
                                    verdict == "does not build" and f"{n} do not build" in lines[-1],
                                    f"its last line is no summary: {lines[-1]!r}")

    def test_as_json(self):
        for name in rows(FOLDERS):
            kinds, status = FOLDERS[name]
            with self.subTest(name):
                got, out, err = self.checked(kinds, "--json")
                self.assertEqual(got, status, out + err)
                document = json.loads(out)
                self.assertEqual([(one["folder"], one["exercise"], one["verdict"])
                                  for one in document["folders"]], self.want(kinds))
                for one in document["folders"]:
                    if one["verdict"] == "not fixed":
                        self.assertEqual(set(one["differs"]), MARKED_02)
                    self.assertFalse([view for view in one["views"]
                                      if not view["holds"] and not view["command"]],
                                     "a view that differs has no command")
                    # Each view by its id in the lab's catalogue, once: the
                    # plain run at a terminal by its own.
                    ids = [view["view"] for view in one["views"]]
                    if ids:
                        self.assertEqual(len(set(ids)), len(ids), ids)
                        self.assertIn(KEY.AT_TERMINAL, ids)
                        self.assertLessEqual(set(ids) - {KEY.AT_TERMINAL}, set(KEY.VIEWS))
                counts = {verdict: sum(KIND[kind][0] == verdict for kind in kinds)
                          for verdict in VERDICTS}
                self.assertEqual(document["status"], status)
                self.assertEqual(document["summary"], {"folders": len(kinds), **counts})


class Partial(Case):
    """--json writes one document whatever ends the check: each folder
    checked so far as it came to, the others not checked, and why."""

    def test_stopped_part_way(self):
        needs_sandbox(self)
        fixed = self.start_in("01", os.path.join(self.work, "fixed"), SPECIMEN)
        sleeper = self.start_in("02", os.path.join(self.work, "sleeps"), "#include <unistd.h>\n"
                                + SPECIMEN.replace("    return 0;", "    sleep(600);\n    return 0;"))
        with subprocess.Popen(command("check", "--json", fixed, sleeper), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL) as check:
            # Once the first folder's check is done, or a while: the
            # sleeper's runs go on to their limit.
            time.sleep(timing.scaled(5))
            check.send_signal(signal.SIGINT)
            out, err = check.communicate(timeout=timing.scaled(timing.STOPPED_ENDS_WITHIN) + 5)
        self.assertEqual(check.returncode, 130, err.decode())
        document = json.loads(out)
        folders = {one["folder"]: one for one in document["folders"]}
        self.assertEqual(list(folders), [fixed, sleeper])
        self.assertEqual((folders[sleeper]["verdict"], folders[sleeper]["error"]),
                         ("could not be checked", "not checked: stopped"))
        self.assertIn(folders[fixed]["verdict"], ("fixed", "could not be checked"))

    def test_a_tool_missing(self):
        fixed = self.start_in("01", os.path.join(self.work, "fixed"), SPECIMEN)
        # A PATH with the compiler alone: the views' tools are missing.
        tools = os.path.join(self.work, "bin")
        os.mkdir(tools)
        os.symlink(shutil.which("g++"), os.path.join(tools, "g++"))
        status, out, err = run("check", "--json", fixed, fixed,
                               env=dict(os.environ, PATH=tools))
        self.assertEqual(status, 2, out + err)
        document = json.loads(out)
        self.assertEqual([one["verdict"] for one in document["folders"]],
                         ["could not be checked"] * 2)
        for one in document["folders"]:
            self.assertIn("ltrace is not installed: apt install ltrace", one["error"])


class Loops(Case):
    """A folder whose program does not end is judged by the limit its plain
    run passed, and its other views are not run, the rest of the plain run
    either: on one processor as on all of them."""

    def test_judged_by_its_limit_whatever_the_processors(self):
        needs_sandbox(self)
        loops = self.start_in("02", os.path.join(self.work, "loops"),
                              SPECIMEN.replace("    return 0;", "    for (;;) {}\n    return 0;"))
        seen = {}
        for processors in ("one", "all"):
            argv = command("check", "--json", "--timeout", timing.option(2), loops)
            if processors == "one":
                argv = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] + argv
            result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL,
                                    timeout=timing.scaled(timing.COMMAND_TAKES))
            self.assertEqual(result.returncode, 1, result.stderr.decode())
            (one,) = json.loads(result.stdout)["folders"]
            seen[processors] = ({view["view"] for view in one["views"]},
                                {(note["name"], note["why"]) for note in one["not_run"]})
            views, not_run = seen[processors]
            # The first run passed the limit: it alone ran.
            self.assertEqual(views, {KEY.AT_TERMINAL})
            self.assertEqual({why for _, why in not_run}, {"the program does not end"})
        self.assertEqual(seen["one"], seen["all"])
        # A class's line for it gives the limit's words.
        status, out, err = run("check", "--timeout", timing.option(2), loops, loops)
        self.assertRegex(out, r"(?m)^.+: exercise 02: not fixed: it does not end: "
                              r"(used more than [\d.]+ s of processor time|"
                              r"ran longer than [\d.]+ s); not found$")


# Where the output goes, its TERM, NO_COLOR, and whether the line of how
# far the check is comes.
TERMINALS = {"at a terminal": (True, "xterm-256color", None, True),
             "at a terminal, NO_COLOR=1": (True, "xterm-256color", "1", True),
             "at a terminal, TERM=dumb": (True, "dumb", None, False),
             "into a pipe": (False, "xterm-256color", None, False)}
# The line, as the terminal is sent it: it erases the line it is on.
HOW_FAR = re.compile(r"\r\x1b\[K(\d+) of 2 folders checked(?:; running longest: (\S+) \((\d+) s\))?")


class HowFar(Case):

    def test_a_line_at_a_terminal_of_folders_done_and_the_longest(self):
        needs_sandbox(self)
        # By short names, from the folder that holds them: the line is cut
        # at the terminal's width.
        self.start_in("01", os.path.join(self.work, "fixed"), SPECIMEN)
        self.start_in("03", os.path.join(self.work, "broken"), "#error broken\n")
        fixed, broken = "fixed", "broken"
        for where in rows(TERMINALS):
            terminal, term, no_color, shown = TERMINALS[where]
            env = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
            env["TERM"] = term
            if no_color is not None:
                env["NO_COLOR"] = no_color
            with self.subTest(where):
                argv = command("check", fixed, broken)
                if terminal:
                    status, said = at_terminal(argv, self.work, env)
                else:
                    result = subprocess.run(argv, cwd=self.work, env=env,
                                            stdin=subprocess.DEVNULL, capture_output=True)
                    status, said = result.returncode, result.stdout + result.stderr
                text = said.decode()
                self.assertEqual(status, 3, text)
                lines = HOW_FAR.findall(text)
                if not shown:
                    self.assertNotIn("folders checked", text)
                    self.assertNotIn("\x1b", text)
                    continue
                self.assertTrue(lines, "no line of how far the check is:\n" + text)
                self.assertEqual(lines[0][0], "0", text)
                self.assertEqual(lines[-1][0], "2", text)
                # While the fixed one runs, after the broken one is done.
                self.assertIn((fixed, ), {(name, ) for _, name, _ in lines if name}, text)
                self.assertIn("1", {done for done, _, _ in lines}, text)
                # Erased at the end: the summary is the last line.
                self.assertRegex(text, r"\r\x1b\[K2 folders: 1 fixed, [^\r\n]*\r\n$")
                if no_color:
                    self.assertNotRegex(text, r"\x1b\[[0-9;]*m")


if __name__ == "__main__":
    main({**{f"folders.{name}": ("Folders", name) for name in FOLDERS},
          "folders.partial": ("Partial", None), "folders.loops": ("Loops", None),
          "folders.how-far": ("HowFar", None)})
