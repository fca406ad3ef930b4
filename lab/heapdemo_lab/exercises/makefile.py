"""The Makefile that start puts beside a learner's source: make builds
./heapdemo as heapdemo is built, and make heapdemo-asan or make
heapdemo-msan a sanitizer's build, each as check builds it."""

import shlex

from heapdemo_lab.exercises import build, check

NAME = "Makefile"
PROGRAM = "heapdemo"


def target(sanitizer):
    """The make target, and the program, of a SANITIZER's build."""
    return f"{PROGRAM}-{sanitizer}"


def rules():
    """Each target with the command that builds it, the plain build first."""
    made = {PROGRAM: build.command(build.COMPILER, check.SOURCE, PROGRAM)}
    for sanitizer, (compiler, options, _) in build.sanitizers().items():
        made[target(sanitizer)] = build.command(compiler, check.SOURCE, target(sanitizer),
                                                options)
    return made


def text(number):
    """The Makefile of a folder that holds exercise NUMBER."""
    made = rules()
    lines = [f"# Exercise {number}, built as heapdemo is built: make builds ./{PROGRAM};",
             "# and a sanitizer's build, as check builds it:"]
    for sanitizer, (compiler, _, packages) in build.sanitizers().items():
        lines.append(f"#     make {target(sanitizer)}  ({compiler}: apt install {packages})")
    lines += ["", ".PHONY: all clean", f"all: {PROGRAM}", ""]
    for name, argv in made.items():
        # make reads a $ as its own.
        lines += [f"{name}: {check.SOURCE}", "\t" + shlex.join(argv).replace("$", "$$"), ""]
    lines += ["clean:", "\trm -f " + " ".join(made)]
    return "\n".join(lines) + "\n"
