"""Reads the XML file that valgrind's memcheck writes (--xml=yes): its
reads and writes outside a live block, each told by the block it names,
as DHAT and massif tell a block."""
import re
import xml.etree.ElementTree as ElementTree

from heapdemo_lab.readers.heap_sites import origin


def invalid_accesses(xml_text):
    """memcheck's reads and writes outside a live block: for each, the
    block's size and where it was obtained (as DHAT and massif tell it),
    the access's offset from the block's start, its length, whether the
    block had been released, what memcheck said and who did it."""
    found = []
    for error in ElementTree.fromstring(xml_text).iter("error"):
        what = error.findtext("what") or ""
        kind = re.match(r"Invalid (read|write) of size (\d+)", what)
        if error.findtext("kind") not in ("InvalidRead", "InvalidWrite") or not kind:
            continue
        stacks, aux = error.findall("stack"), error.findtext("auxwhat") or ""
        where = re.match(r"Address 0x[0-9a-fA-F]+ is (\d+) bytes (after|inside|before) a block "
                         r"of size (\d+) (alloc'd|free'd)", aux)
        if not where or len(stacks) < 2:
            continue
        distance, side, size, state = int(where[1]), where[2], int(where[3]), where[4]
        frames = [[(frame.findtext("fn") or "???")
                   + (f" ({frame.findtext('file')}:{frame.findtext('line')})"
                      if frame.findtext("file") else f" (in {frame.findtext('obj') or '?'})")
                   for frame in stack.iter("frame")] for stack in stacks]
        offset = {"after": size + distance, "inside": distance, "before": -distance}[side]
        found.append({"size": size, "where": origin(frames[-1]), "offset": offset,
                      "length": int(kind[2]), "freed": state == "free'd", "what": what,
                      "by": "by " + ", called from ".join(
                          frame if "(heapdemo.cpp:" in frame else frame.split(" ")[0]
                          for i, frame in enumerate(frames[0])
                          if i == 0 or "(heapdemo.cpp:" in frame)})
    return found
