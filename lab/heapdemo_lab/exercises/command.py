"""Start one of heapdemo's exercises in a folder of your own, and check
your fix of it against every promise of heapdemo's.

    heapdemo-exercise list
    heapdemo-exercise start NN DIR
    heapdemo-exercise check DIR

What it prints and its exit status are given in heapdemo-exercise(1).
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

from heapdemo_lab import console, declared, settings
from heapdemo_lab.exercises import catalogue, verdict

KEY = catalogue.default()

# What the build or the package decided: how this command is typed, for
# what it tells the learner to type next; the folder that holds the lab;
# the exercises' sources, NN/heapdemo.cpp; and heapdemo's build, as
# CMake gives it (add_heapdemo_program), with the key's sanitizer builds.
FOUND = settings.load()
COMMAND = FOUND.command
DATA_DIR = FOUND.data_dir
SOURCES = FOUND.exercise_sources
CXX_STANDARD = FOUND.cxx_standard
COMPILE_OPTIONS = FOUND.compile_options
LINK_OPTIONS = FOUND.link_options
COMPILER = "g++"
SANITIZED = {
    "asan": ("g++", FOUND.asan_options, "g++"),
    "msan": ("clang++", FOUND.msan_options, "clang libclang-rt-dev"),
}
SOURCE = "heapdemo.cpp"
LINE = "asdfasdfasdfdasfdasfasdfasd\n"

TOOLS, _ = declared.declared()
# The program's source lines, as a view names them: a learner's fix may
# add or remove lines, so the numbers are not compared.
SOURCE_LINE = re.compile(r"\b(heapdemo\.cpp):\d+")
NO_LINE = r"\1:0"


class Failure(Exception):
    """What stops the command, in the learner's words."""


def sheet():
    """The learner's sheet: each exercise's number with its line, in order."""
    return {name: exercise.sheet for name, exercise in KEY.EXERCISES.items()}


def build_command(compiler, source, output, extra=()):
    """The command that builds SOURCE into OUTPUT as heapdemo is built, with
    EXTRA options (a sanitizer's) for both the compile and the link.  A
    learner's source keeps its own full path in the debugging information,
    as heapdemo's file-prefix map gives heapdemo's."""
    return [compiler, f"-std=c++{CXX_STANDARD}", *COMPILE_OPTIONS, *extra,
            source, "-o", output, *LINK_OPTIONS, *extra]


def list_exercises():
    for number, line in sheet().items():
        print(f"{number}  {line}")
    return 0


def start(number, folder):
    rows = sheet()
    if number.isdigit() and len(number) < 2:
        number = number.zfill(2)
    if number not in rows:
        raise Failure(f"no exercise {number}: {COMMAND} list gives them")
    with open(os.path.join(SOURCES, number, SOURCE), "rb") as f:
        text = f.read()
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, SOURCE)
    try:
        # Never over a learner's work, nor through a link in its place.
        fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    except FileExistsError:
        raise Failure(f"{target} is already there: it is left as it is; "
                      f"give another folder") from None
    with os.fdopen(fd, "wb") as f:
        f.write(text)
    print(f"Exercise {number} is in {target}: {rows[number]}")
    print(f"Build it as heapdemo is built, in {folder}:")
    print("    " + shlex.join(build_command(COMPILER, SOURCE, "heapdemo")))
    print("When you have fixed it, this checks it against every promise of heapdemo's:")
    print(f"    {shlex.quote(COMMAND)} check {as_typed(folder)}")
    return 0


# What a compiler says when the folder it writes to is full.
NO_SPACE = "No space left on device"


def compile_into(argv, cwd):
    """Run a compiler: (what it said if it failed, else None; what it said)."""
    result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    said = result.stdout.decode("utf-8", "backslashreplace")
    return said if result.returncode else None, said


def first_error(said):
    lines = said.splitlines()
    return next((line for line in lines if "error:" in line),
                lines[-1] if lines else "no word")


def sanitized_build(name, source, work):
    """The program built with a sanitizer: (path, None); or (None, why it
    did not run) when its compiler or runtime is not here; or (None, "does
    not build ...", with the compiler's error) when the source does not
    build with it."""
    compiler, options, packages = SANITIZED[name]
    label = KEY.SANITIZERS[name]
    if shutil.which(compiler) is None:
        return None, f"{compiler} is not installed; apt install {packages} adds {label}"
    output = os.path.join(work, f"heapdemo-{name}")
    failed, _ = compile_into(build_command(compiler, source, output, options), work)
    if failed is None:
        return output, None
    # Its runtime may be missing, whatever the source.
    probe = os.path.join(work, f"probe-{name}.cpp")
    with open(probe, "w", encoding="utf-8") as f:
        f.write("int main() { return 0; }\n")
    if compile_into([compiler, *options, probe, "-o", probe[:-4]], work)[0] is not None:
        return None, (f"{compiler} cannot build with {label} here (its runtime is missing); "
                      f"apt install {packages} adds it")
    return None, f"does not build with {compiler} {' '.join(options)}: {first_error(failed)}"


def shown(line):
    return verdict.SOURCE_LINE.sub(r"\1", line) if line is not None else line


def with_words(lines, at):
    """The line at AT, with the next line that has words if it has none,
    as a sanitizer's report starts with a rule."""
    line = lines[at]
    if not re.search(r"[A-Za-z]", line):
        after = next((after for after in lines[at + 1:] if re.search(r"[A-Za-z]", after)), "")
        line = f"{line} / {after}" if line.strip() and after else after or line
    return shown(line)


def difference(got, want):
    """The first line in which a view's run differs from heapdemo's."""
    for at, (printed, expected) in enumerate(zip(got, want)):
        if expected != printed:
            return f"line {at + 1}: {with_words(got, at)}  (heapdemo: {shown(expected)})"
    if len(got) > len(want):
        return f"line {len(want) + 1}: {with_words(got, len(want))}  (heapdemo: nothing more)"
    return f"line {len(got) + 1}: nothing more  (heapdemo: {shown(want[len(got)])})"


class Check:
    """One promise of heapdemo's, as a view holds it: its name, and how
    to look: a function that gives what the view shows of the program,
    and of heapdemo."""

    def __init__(self, name, look):
        self.name, self.look = name, look

    def run(self):
        """(holds, what differs)."""
        got, want = self.look()
        return got == want, None if got == want else difference(got, want)


def as_typed(folder):
    """FOLDER as a word that the command line reads as a folder, not as an
    option, quoted for the shell."""
    return shlex.quote(os.path.join(".", folder) if folder.startswith("-") else folder)


def check(folder):
    # The folder, or the source in it.
    if os.path.basename(os.path.normpath(folder)) == SOURCE and not os.path.isdir(folder):
        folder = os.path.dirname(folder) or "."
    source = os.path.join(folder, SOURCE)
    try:
        mode = os.stat(source).st_mode
    except (FileNotFoundError, NotADirectoryError):
        mode = None
    if mode is None or not stat.S_ISREG(mode):
        raise Failure(f"{folder} holds no {SOURCE}: {COMMAND} start NN {as_typed(folder)} puts "
                      f"an exercise there")
    if shutil.which(COMPILER) is None:
        raise Failure(f"{COMPILER} is not installed: apt install g++")
    unusable = console.unusable_temporary_folder()
    if unusable:
        raise Failure(unusable)
    with tempfile.TemporaryDirectory(prefix="heapdemo-exercise.") as work:
        # The tools keep their files in a home: without one, this folder.
        if not os.environ.get("HOME"):
            os.environ["HOME"] = work
        # The learner's file as it is now, in a folder of this command's own.
        built = os.path.join(work, SOURCE)
        shutil.copyfile(source, built)
        program = os.path.join(work, "heapdemo")
        argv = build_command(COMPILER, built, program)
        print(f"building {source} as heapdemo is built: "
              + shlex.join(build_command(COMPILER, SOURCE, "heapdemo")), flush=True)
        with concurrent.futures.ThreadPoolExecutor() as pool:
            plain = pool.submit(compile_into, argv, work)
            sanitized = {name: pool.submit(sanitized_build, name, built, work)
                         for name in SANITIZED}
            failed, said = plain.result()
            sanitized = {name: future.result() for name, future in sanitized.items()}
        # The compiler names the learner's own file, not this copy of it.
        said = said.replace(built, source)
        sanitized = {name: (path, why and why.replace(built, source))
                     for name, (path, why) in sanitized.items()}
        if failed is not None and NO_SPACE in failed:
            raise Failure(f"the temporary folder {work} is full: the build cannot be made "
                          f"there; free some space, or give another with TMPDIR")
        if failed is not None:
            print("differs: it does not build:")
            print(said.rstrip("\n"))
            print(f"not fixed: {source} does not build as heapdemo is built")
            return 1
        if said:
            print(said.rstrip("\n"))
        return run_checks(source, program, sanitized)


def run_checks(source, program, sanitized):
    def view(name, path=None):
        return Check(f"{KEY.PROMISES[name]} ({KEY.VIEWS[name]})",
                     lambda: verdict.look(name, program, {name: path}, numbered=False))
    missing = verdict.tools_missing([name for name in KEY.VIEWS if name in KEY.LAB_VIEWS], TOOLS)
    if missing:
        raise Failure("; ".join(f"{tool} is not installed: apt install {package}"
                                for tool, package in missing.items()))
    # The plain run at a terminal too, where the stream is line-buffered.
    checks = [Check(f"the line and exit status 0 at a terminal ({KEY.VIEWS[catalogue.RUN]})",
                    lambda: verdict.at_terminal(program))]
    checks += [view(name) for name in KEY.VIEWS if name not in KEY.SANITIZERS]
    unbuilt, notes = [], []
    for name, (path, why) in sanitized.items():
        label = f"quiet under the sanitizer ({KEY.VIEWS[name]})"
        if path:
            checks.append(view(name, path))
        elif why.startswith("does not build"):
            unbuilt.append((label, False, why))
        else:
            notes.append(f"not run: {KEY.VIEWS[name]}: {why}")
    with concurrent.futures.ThreadPoolExecutor(max(2, len(os.sched_getaffinity(0)))) as pool:
        futures = [(item.name, pool.submit(item.run)) for item in checks]
        results = [(name, *future.result()) for name, future in futures] + unbuilt
    for name, held, why in results:
        print(f"holds: {name}" if held else f"differs: {name}: {why}")
    for note in notes:
        print(note)
    differs = [name for name, held, _ in results if not held]
    if differs:
        print(f"not fixed: {len(differs)} of {len(results)} views differ from heapdemo's: "
              + "; ".join(differs))
        return 1
    ran = [KEY.VIEWS[name] for name, (path, _) in sanitized.items() if path]
    print(f"fixed: {source} keeps every promise of heapdemo's in {len(results)} views "
          f"(sanitizers run: {', '.join(ran) or 'none'})")
    return 0


def main():
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("list", help="each exercise with its line of the learner's sheet")
    begin = commands.add_parser("start", help="copy exercise NN's source into DIR")
    begin.add_argument("number", metavar="NN")
    begin.add_argument("folder", metavar="DIR")
    verdict = commands.add_parser("check", help="build DIR's source and run the views")
    verdict.add_argument("folder", metavar="DIR")
    args = parser.parse_args()
    try:
        if args.command == "list":
            status = list_exercises()
        elif args.command == "start":
            status = start(args.number, args.folder)
        else:
            status = check(args.folder)
    except Failure as error:
        print(f"heapdemo-exercise: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        # A write to standard output is told where the command ends.
        if error.filename is None:
            raise
        # As the shell's tools say it: the file, then why.
        where = f"{error.filename}: "
        print(f"heapdemo-exercise: {where}{error.strerror or error}", file=sys.stderr)
        return 2
    return status

