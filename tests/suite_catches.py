"""Run heapdemo's own suite against each exercise: the tree is copied, the
exercise's change goes into the copy's src/heapdemo.cpp, and the copy is
built and tested as the README says, until a test fails.  Every exercise
must turn at least one test red; prints the first that did.

    python3 tests/suite_catches.py [NN ...]
"""

import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXERCISES = os.path.join(TREE, "exercises")
NOT_THE_SUITE = r"^(exercises\..*|tools\.source|tools\.doctor|doctor|doctor\.mount_namespace)$"


def copy_of_the_tree(work, n):
    """A copy of the tree without the exercises' changes, which apply only
    to heapdemo's own source."""
    copy = os.path.join(work, f"tree-{n}")
    shutil.copytree(TREE, copy, ignore=shutil.ignore_patterns("build", ".git"))
    for change in glob.glob(os.path.join(copy, "exercises", "*.diff")):
        os.remove(change)
    return copy


def red_tests(changes, work, n):
    """For each change: its name, and the suite's first tests to fail with
    it (the suite stops there), or None if the copy did not build, or "did not run" if the suite could
    not run; and the log.  One copy of the tree
    takes each change in turn, so that only the program is built again."""
    copy = copy_of_the_tree(work, n)
    source = os.path.join(copy, "src", "heapdemo.cpp")
    with open(source) as f:
        specimen = f.read()
    results = []
    for change in changes:
        name = os.path.basename(change)[:-len(".diff")]
        with open(source, "w") as f:
            f.write(specimen)
        subprocess.run(["patch", "--quiet", "--batch", "--fuzz=0", "--no-backup-if-mismatch",
                        source, change], check=True)
        log = os.path.join(work, f"{name}.log")
        failed = os.path.join(copy, "build", "default", "Testing", "Temporary",
                              "LastTestsFailed.log")
        if os.path.exists(failed):
            os.remove(failed)
        with open(log, "w") as out:
            steps = [["cmake", "--preset", "default"], ["cmake", "--build", "--preset", "default"]]
            if any(subprocess.run(step, cwd=copy, stdout=out, stderr=subprocess.STDOUT).returncode
                   for step in steps):
                results.append((name, None, log))
                continue
            # The exercises' own table is not the suite; nor is the view of
            # the source's text, which any change turns red, nor the doctor,
            # which runs that view too.
            suite = subprocess.run(["ctest", "--preset", "default", "--exclude-regex",
                                    NOT_THE_SUITE, "--timeout", "300", "--stop-on-failure"],
                                   cwd=copy, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="backslashreplace")
            out.write(suite.stdout)
        # ctest fails when a test does; a suite that ran no test, or
        # failed without naming a test, did not run.
        ran = re.search(r"^\d+% tests passed, (\d+) tests? failed out of [1-9]", suite.stdout,
                        re.M)
        red = []
        if os.path.exists(failed):
            with open(failed) as f:
                red = [line.strip().split(":", 1)[1] for line in f if line.strip()]
        if not ran or (suite.returncode != 0) != bool(red):
            results.append((name, "did not run", log))
            continue
        results.append((name, red, log))
    return results


def short(tests):
    """Test names, the cases of one parameterised test counted together."""
    counted = {}
    for test in tests:
        name = test.split("  # ")[0]
        group = name.rsplit("/", 1)[0] + "/*" if "/" in name else name
        counted[group] = counted.get(group, 0) + 1
    return ", ".join(f"{group} ({n})" if n > 1 else group for group, n in counted.items())


def main():
    changes = sorted(glob.glob(os.path.join(EXERCISES, "*.diff")))
    if sys.argv[1:]:
        changes = [c for c in changes if os.path.basename(c)[:-5] in sys.argv[1:]]
    if not changes:
        raise SystemExit("no exercise to run the suite against")
    work = tempfile.mkdtemp(prefix="suite-catches.")
    # Each suite runs four tests at once.
    copies = min(len(changes), max(1, len(os.sched_getaffinity(0)) // 4))
    holes = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(copies) as pool:
            shares = pool.map(lambda n: red_tests(changes[n::copies], work, n), range(copies))
            results = sorted(result for share in shares for result in share)
        print("| exercise | first tests to go red |")
        print("| --- | --- |")
        for name, red, log in results:
            if red is None or red == "did not run":
                holes += 1
                print(f"| {name} | {'DID NOT BUILD' if red is None else 'THE SUITE DID NOT RUN'} |")
                with open(log, errors="backslashreplace") as f:
                    sys.stderr.write(f.read()[-3000:])
            elif not red:
                holes += 1
                print(f"| {name} | NONE: the suite passes this fault |")
            else:
                print(f"| {name} | {short(red)} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if holes else 0


if __name__ == "__main__":
    sys.exit(main())
