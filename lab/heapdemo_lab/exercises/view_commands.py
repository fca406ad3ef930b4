"""Each view's command as a learner types it: a lab view's from its
transcript, with the lab's files by their full path, as the guide gives
it; for an exercise's program, where the build or the package put it,
and for a learner's own build, in the folder of the fix."""

import os
import re
import shlex

from heapdemo_lab import settings
from heapdemo_lab.exercises import catalogue, makefile, verdict
from heapdemo_lab.run import placed

# A learner's program, as start says to build it in the folder.
OWN = "./heapdemo"


def exercise_program(number):
    """Exercise NUMBER's program, where the build or the package put it."""
    return os.path.join(settings.load().exercise_programs, f"exercise-{number}")


def lab_command(view, program):
    """A lab view's command for PROGRAM, as the guide gives it."""
    return placed(verdict.lab_view(view).command, program, verdict.SOURCE_DIR)


def view_of(name):
    """The view that a check's result of this NAME ran: (view, whether at
    a terminal), or (None, False) for none of the catalogue's."""
    found = re.search(r"\(([^()]+)\)$", name)
    labels = {label: view for view, label in catalogue.default().VIEWS.items()}
    view = labels.get(found.group(1)) if found else None
    terminal = view == catalogue.default().RUN and not name.startswith(catalogue.default().PROMISES[catalogue.default().RUN])
    return view, terminal


def sanitizer_build(view):
    """The command that builds the learner's source in its folder with the
    sanitizer of VIEW, as its Makefile says, and where the program is."""
    target = makefile.target(view)
    return f"make {target}", "./" + target


def own_command(name, why):
    """The command that shows, in the learner's folder, what the check's
    result NAME found there (WHY), on the program built there as start
    says: None where no command of the catalogue's view is its."""
    view, terminal = view_of(name)
    if view is None:
        return None
    if view in catalogue.default().LAB_VIEWS:
        return lab_command(view, OWN)
    if view in catalogue.default().SANITIZERS:
        built, program = sanitizer_build(view)
        if why and why.startswith("does not build"):
            return built
        environment = [f"{variable}={shlex.quote(value)}"
                       for variable, value in catalogue.default().ENVIRONMENT[view].items()]
        return f"{built} && " + " ".join(environment + [program])
    if terminal:
        return OWN
    why = why or ""
    if verdict.INTO_CLOSED in why:
        # As the plain run's check runs it.
        return (f"python3 -c {shlex.quote(verdict.INTO_CLOSED_TERMINAL)} {OWN}; "
                f'echo "exit status $?"')
    if verdict.INTO_FULL in why:
        return f'{OWN} >/dev/full; echo "exit status $?"'
    if verdict.INTO_FILE in why:
        return f'{OWN} >heapdemo.out; echo "exit status $?"; od -c heapdemo.out; rm heapdemo.out'
    if verdict.CLOSED_OUTPUT in why:
        return f'{OWN} >&-; echo "exit status $?"'
    if verdict.MALLOC_FAILS in why:
        return placed(verdict.transcript(verdict.malloc_fails_transcript()).command, OWN,
                      verdict.SOURCE_DIR)
    if verdict.LEFT_BEHIND in why:
        return f'ls -A; {OWN}; ls -A'
    return f"{OWN} | od -c"
