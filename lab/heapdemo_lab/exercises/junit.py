"""What heapdemo-exercise check says of the folders it checked as JUnit
XML, as CI systems read it: a testsuite a folder, a testcase a view, with
a failure where the view differs (every line that differs, at most
report.LINES_AT_MOST, and the command that shows it) and skipped where it
was not run, with why; a folder that could not be checked is one testcase
with an error, one whose source does not build one with a failure; and
a testcase of the learner's findings, with a failure where none counts.

Every word from elsewhere (a folder's name, the compiler's, what a view
showed) is written as escaped.in_xml shows it: no control character and
no byte that is no UTF-8 reaches the file.  The file is made new, as
report_file makes it."""

import xml.etree.ElementTree as ElementTree

from heapdemo_lab.escaped import in_xml
from heapdemo_lab.exercises import build, catalogue, check, many_folders, report, report_file

# The name of the whole, and of the one testcase of a folder that was not
# checked, or whose source does not build.
NAME = "heapdemo-exercise check"
NOT_CHECKED_CASE, BUILD_CASE = "check", "build"
# The testcase of a folder's findings.
FINDINGS_CASE = "findings"


def lines(text):
    """TEXT's lines, each as in_xml shows it, one a line."""
    return "\n".join(in_xml(line) for line in text.rstrip("\n").split("\n"))


def failure_of(checked, name, why, looked):
    """What a failure of the view NAME says below its message: each line
    that differs, then the command that shows it, as the lines print it."""
    return "\n".join(in_xml(one) for one in report.what_differs(checked, name, why, looked))


def named(name):
    """A view not run by the name its check has where it runs: a
    sanitizer's note names it by its name in the key alone."""
    key, view = catalogue.default(), report.view_id(name)
    if name == key.VIEWS.get(view):
        return f"{key.PROMISES[view]} ({name})"
    return name


def suite_of(checked):
    """One folder's testsuite."""
    folder, found = in_xml(checked.folder), checked.verdict
    suite = ElementTree.Element("testsuite", name=folder)
    properties = ElementTree.SubElement(suite, "properties")
    counted = report.score(checked) or {}
    judged = report.found_words(checked)
    for name, value in (("exercise", checked.exercise), ("verdict", checked.outcome),
                        ("found", judged and judged[0]), *counted.items()):
        if value is not None:
            ElementTree.SubElement(properties, "property", name=name, value=str(value))
    counts = {"failures": 0, "errors": 0, "skipped": 0}
    took = 0.0

    def case(name, seconds=None):
        made = ElementTree.SubElement(suite, "testcase", classname=folder, name=in_xml(name))
        if seconds is not None:
            made.set("time", f"{seconds:.3f}")
        return made

    if checked.outcome == many_folders.NOT_CHECKED:
        ElementTree.SubElement(case(NOT_CHECKED_CASE), "error", type=checked.outcome,
                               message=in_xml(checked.error or ""))
        counts["errors"] += 1
    elif checked.outcome == check.DOES_NOT_BUILD:
        failed = ElementTree.SubElement(
            case(BUILD_CASE), "failure", type=checked.outcome,
            message=in_xml(f"{checked.source} does not build as heapdemo is built: "
                           f"{build.first_error(found.said)}"))
        failed.text = lines(found.said) + "\n" + in_xml(f"built with: {report.building()}")
        counts["failures"] += 1
    else:
        for name, held, why in found.results:
            looked = found.looked.get(name)
            made = case(name, looked.seconds if looked else None)
            took += looked.seconds if looked else 0
            if not held:
                failed = ElementTree.SubElement(made, "failure", type="differs",
                                                message=in_xml(why or ""))
                failed.text = failure_of(checked, name, why, looked)
                counts["failures"] += 1
        for name, why in found.notes:
            ElementTree.SubElement(case(named(name)), "skipped", message=in_xml(why))
            counts["skipped"] += 1
    if judged:
        made = case(FINDINGS_CASE)
        if judged[0] != "found":
            failed = ElementTree.SubElement(made, "failure", type=judged[0],
                                            message=in_xml(judged[1]))
            failed.text = "\n".join(in_xml(one) for one in report.findings_lines(checked))
            counts["failures"] += 1
    suite.set("tests", str(len(suite.findall("testcase"))))
    for name, value in counts.items():
        suite.set(name, str(value))
    suite.set("time", f"{took:.3f}")
    return suite


def document(checked):
    """Every folder's testsuite, as one JUnit XML file's bytes."""
    suites = ElementTree.Element("testsuites", name=NAME)
    for one in checked:
        suites.append(suite_of(one))
    for name in ("tests", "failures", "errors", "skipped"):
        suites.set(name, str(sum(int(suite.get(name)) for suite in suites)))
    suites.set("time", f"{sum(float(suite.get('time')) for suite in suites):.3f}")
    ElementTree.indent(suites)
    return ElementTree.tostring(suites, encoding="utf-8", xml_declaration=True) + b"\n"


def file(path):
    """The JUnit file that will be at PATH, its temporary made at once (a
    report_file.File)."""
    return report_file.File(path, "the JUnit report", ".xml", document)
