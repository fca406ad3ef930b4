"""heapdemo-exercise start NN DIR: exercise NN's source put into DIR, and what
to type next."""

import os
import shlex

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises import findings, learner_folder, makefile, report
from heapdemo_lab.exercises.named import (SOURCE, Failure, as_typed, command_name,
                                          exercise_number, exercise_source, sheet)


def run(number, folder):
    number = exercise_number(number)
    text = exercise_source(number)
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, SOURCE)
    held = learner_folder.recorded(folder)
    if held:
        also = "" if held == number else f"; give another folder for exercise {number}"
        raise Failure(f"{folder} holds exercise {held} already: it is left as it is; "
                      f"{command_name()} reset {as_typed(folder)} puts exercise {held}'s source back "
                      f"there, and keeps yours beside it{also}")
    try:
        learner_folder.create(target, text)
    except FileExistsError:
        raise Failure(f"{target} is already there: it is left as it is; "
                      f"give another folder") from None
    learner_folder.record(folder, number)
    print(f"Exercise {number} is in {visible(target)}: {sheet()[number]}")
    for name, text in ((makefile.NAME, makefile.text(number)),
                       (findings.NAME, findings.template(number))):
        path = os.path.join(folder, name)
        try:
            learner_folder.create(path, text.encode())
        except FileExistsError:
            print(f"{visible(path)} is already there: it is left as it is")
    print(f"Build it as heapdemo is built, in {visible(folder)}, where its {makefile.NAME} "
          f"runs {report.building()}:")
    print("    make")
    print(f"What you find with the tools goes into {visible(os.path.join(folder, findings.NAME))}, "
          f"as its comments say.")
    print("When you have fixed it, this checks it against every promise of heapdemo's, "
          "and judges what you found:")
    print(f"    {shlex.quote(command_name())} check {visible(as_typed(folder))}")
    print(f"It starts again from exercise {number}'s source with {shlex.quote(command_name())} reset "
          f"{visible(as_typed(folder))}, and {shlex.quote(command_name())} hint {number} gives a hint.")
    return 0
