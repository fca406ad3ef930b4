"""Building a learner's source as heapdemo is built: with the options that
CMake gives heapdemo (heapdemo-lab.json), and with the sanitizers of the
key's columns."""

import concurrent.futures
import os
import shutil
import subprocess

from heapdemo_lab import settings, views
from heapdemo_lab.exercises import catalogue
from heapdemo_lab.run import OverLimit, run_confined
from heapdemo_lab.terminal import TOOL_TIMEOUT

COMPILER = "g++"


# Each sanitizer's compiler.
SANITIZER_COMPILERS = {"asan": "g++", "msan": "clang++"}


def sanitizers():
    """Each sanitizer's compiler, its options (as the build found them),
    and the packages that bring them, as the lab's catalogue names them."""
    return {name: (compiler, sanitizer_options(name), compiler_packages(compiler))
            for name, compiler in SANITIZER_COMPILERS.items()}


def sanitizer_options(name):
    return getattr(settings.load(), f"{name}_options")


def compiler_packages(compiler):
    return " ".join(views.default().tool(compiler).packages)


# What a compiler says when the folder it writes to is full.
NO_SPACE = "No space left on device"


class Built:
    """A source built: the program, or None with the compiler's words if it
    does not build; and each sanitizer's build, (path, None) or (None, why
    not)."""

    def __init__(self, program, failed, said, sanitized):
        self.program, self.failed, self.said, self.sanitized = program, failed, said, sanitized


def command(compiler, source, output, extra=()):
    """The command that builds SOURCE into OUTPUT as heapdemo is built, with
    EXTRA options (a sanitizer's) for both the compile and the link.  A
    learner's source keeps its own full path in the debugging information,
    as heapdemo's file-prefix map gives heapdemo's."""
    return [compiler, f"-std=c++{settings.load().cxx_standard}", *settings.load().compile_options, *extra,
            source, "-o", output, *settings.load().link_options, *extra]


def compile_into(argv, cwd, confine=None):
    """Run a compiler in CWD, confined as CONFINE says if given, where it may
    write to CWD alone: (what it said if it failed, else None; what it
    said)."""
    if confine:
        try:
            status, output = run_confined(argv, confine, writable=(cwd,))
        except OverLimit as limit:
            said = f"the compiler {limit}"
            return said, said
    else:
        result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=TOOL_TIMEOUT)
        status, output = result.returncode, result.stdout
    said = output.decode("utf-8", "backslashreplace")
    return said if status else None, said


def first_error(said):
    lines = said.splitlines()
    return next((line for line in lines if "error:" in line),
                lines[-1] if lines else "no word")


def sanitized_build(name, source, work, confine=None):
    """The program built with a sanitizer: (path, None); or (None, why it
    did not run) when its compiler or runtime is not here; or (None, "does
    not build ...", with the compiler's error) when the source does not
    build with it."""
    compiler, packages = SANITIZER_COMPILERS[name], compiler_packages(SANITIZER_COMPILERS[name])
    label = catalogue.default().SANITIZERS[name]
    if shutil.which(compiler) is None:
        return None, f"{compiler} is not installed; apt install {packages} adds {label}"
    options = sanitizer_options(name)
    output = os.path.join(work, f"heapdemo-{name}")
    failed, _ = compile_into(command(compiler, source, output, options), work, confine)
    if failed is None:
        return output, None
    # Its runtime may be missing, whatever the source.
    probe = os.path.join(work, f"probe-{name}.cpp")
    with open(probe, "w", encoding="utf-8") as f:
        f.write("int main() { return 0; }\n")
    if compile_into([compiler, *options, probe, "-o", probe[:-4]], work, confine)[0] is not None:
        return None, (f"{compiler} cannot build with {label} here (its runtime is missing); "
                      f"apt install {packages} adds it")
    return None, f"does not build with {compiler} {' '.join(options)}: {first_error(failed)}"


def build(data, source, copy, work, confine=None):
    """DATA, the source read from SOURCE, written to COPY in WORK, built
    there, plainly and with each sanitizer, side by side, the compilers
    confined as CONFINE says, if given; what the compilers say names
    SOURCE."""
    with open(copy, "xb") as f:
        f.write(data)
    program = os.path.join(work, "heapdemo")
    with concurrent.futures.ThreadPoolExecutor() as pool:
        plain = pool.submit(compile_into, command(COMPILER, copy, program), work, confine)
        sanitized = {name: pool.submit(sanitized_build, name, copy, work, confine)
                     for name in SANITIZER_COMPILERS}
        failed, said = plain.result()
        sanitized = {name: future.result() for name, future in sanitized.items()}
    sanitized = {name: (path, why and why.replace(copy, source))
                 for name, (path, why) in sanitized.items()}
    return Built(None if failed is not None else program, failed, said.replace(copy, source),
                 sanitized)
