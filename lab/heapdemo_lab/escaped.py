"""Words that come from elsewhere (the learner's program, a compiler, a
tool, a file's or a folder's name) as the lab's commands print them: no
control character reaches the terminal, to move its cursor, change its
colours or title, or end a line; and, in JSON, every string is valid
UTF-8.

A tab, a line feed and a carriage return are shown as \\t, \\n and \\r;
any other control character (C0, DEL or C1) as \\xNN, its code; a byte
that is no UTF-8 (Python's surrogateescape gives it as U+DC80 to U+DCFF)
as \\xNN, the byte, as a backslashreplace decoding shows it.  A backslash
stays as it is.  In XML, the two characters that XML 1.0 forbids beside
those, U+FFFE and U+FFFF, are shown as \\ufffe and \\uffff."""

import re

LETTERS = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}
# The control characters (Unicode's Cc) and the surrogates.
CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f\ud800-\udfff]")
SURROGATE = re.compile(r"[\ud800-\udfff]")
# What XML 1.0 allows in no document, beside the control characters and
# the surrogates.
NOT_IN_XML = re.compile(r"[\ufffe\uffff]")


def escape(found):
    character = found.group()
    code = ord(character)
    if character in LETTERS:
        return LETTERS[character]
    if 0xDC80 <= code <= 0xDCFF:
        return f"\\x{code - 0xDC00:02x}"
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def visible(text):
    """TEXT with every control character and every byte that is no UTF-8
    shown as an escape: one line, as printed."""
    return CONTROL.sub(escape, text)


def in_xml(text):
    """TEXT as visible shows it, with the characters that XML 1.0 forbids
    beside those shown as escapes too: one line that an XML file may
    hold."""
    return NOT_IN_XML.sub(escape, visible(text))


def valid(value):
    """VALUE, a JSON-ready document, with each string's bytes that are no
    UTF-8 as \\xNN, as visible gives them; its control characters stay,
    for JSON to escape."""
    if isinstance(value, str):
        return SURROGATE.sub(escape, value)
    if isinstance(value, dict):
        return {valid(key): valid(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [valid(item) for item in value]
    return value
