#!/usr/bin/env python3
"""heapdemo-exercise watch at a terminal: its verdict on the folder as it
is, each save checked again and only a save, in colour; and Ctrl-C ends
it at once with status 130, while it waits or while it checks.

    exercise_watch_test.py --command PATH --specimen SRC --changes DIR CASE

CASE (--list gives them all): watch.waiting, watch.checking.
"""

import os
import re
import time

import timing
from cases import rows
from exercise_command import SPECIMEN, Case, Terminal, command, main, write

# A watch's verdict on the folder, and the line that it waits again.
VERDICT = r"^exercise 05: {}: .*^watching .*Ctrl-C ends the watch"
SAVED = r"^--- .* as saved at "


def sleeps():
    """heapdemo's source, that sleeps before it returns: each view's run
    then takes 20 s, unless the check's runs are stopped."""
    return '#include <unistd.h>\n' + SPECIMEN.replace("    return 0;\n}",
                                                      "    sleep(20);\n    return 0;\n}")

# When Ctrl-C is typed: while the watch waits for a save, or while it
# checks one.
WHEN = ("waiting", "checking")


class Watch(Case):

    def watched(self):
        """A watch of exercise 05 at a terminal, its first verdict said."""
        self.folder = self.start_in("05", os.path.join(self.work, "watched"))
        terminal = Terminal(command("watch", self.folder))
        self.addCleanup(lambda: terminal.child.poll() is not None or terminal.end(0))
        self.assertTrue(terminal.until(VERDICT.format("not fixed"),
                                       timing.scaled(timing.VERDICT_WITHIN)),
                        "no verdict on the exercise as started\n" + terminal.text())
        time.sleep(1)
        return terminal

    def test_a_save_is_checked_again_and_ctrl_c_ends_it(self):
        for when in rows(WHEN):
            with self.subTest(when):
                terminal = self.watched()
                source = os.path.join(self.folder, "heapdemo.cpp")
                if when == "waiting":
                    write(source, SPECIMEN)
                    self.assertTrue(terminal.until(
                        VERDICT.format("not fixed") + r".*" + VERDICT.format("fixed"),
                        timing.scaled(timing.VERDICT_WITHIN)),
                        "no new verdict after the save\n" + terminal.text())
                    # One check a save: none while nothing changes.
                    terminal.read_for(2)
                    self.assertEqual(len(re.findall(SAVED, terminal.text(), re.M)), 2,
                                     "a check again with no save\n" + terminal.text())
                else:
                    write(source, sleeps())
                    self.assertTrue(terminal.until(r"watch\n" + SAVED + r".*^building ",
                                                   timing.scaled(timing.SAVE_SEEN_WITHIN)),
                                    "no new check after the save\n" + terminal.text())
                    # Built by now, and in its views.
                    time.sleep(3)
                typed = time.monotonic()
                terminal.type(b"\x03")
                status = terminal.end(timing.scaled(timing.COMMAND_TAKES))
                took = time.monotonic() - typed
                shown = terminal.text()
                self.assertEqual(status, 130, shown)
                self.assertLess(took, timing.scaled(timing.STOPPED_ENDS_WITHIN), shown)
                # The terminal echoes the Ctrl-C typed, as "^C", before or
                # after what the watch then says.
                said = [line for line in shown.splitlines() if line.strip() != "^C"]
                self.assertNotIn("Traceback", shown)
                self.assertIn("stopped watching", said[-1], shown)
                self.assertRegex(terminal.shown, rb"\x1b\[[0-9;]*m", "no colour at a terminal")


if __name__ == "__main__":
    main({f"watch.{when}": ("Watch", when) for when in WHEN})
