"""Hold that no program names the build's folders in what it loads: the
package would then differ with the folder it was built in.

    build_paths.py --path DIR [--path DIR ...] PROGRAM ...

The debugging information is not loaded, and left out: a build that is no
package's names its own tree there on purpose.
"""

import argparse
import struct
import sys

SHF_ALLOC = 0x2
SHT_NOBITS = 8


def loaded_sections(data):
    """Each section of an ELF64 file that is loaded with the program, with
    its contents: (name, bytes)."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError("not a 64-bit ELF file")
    order = "<" if data[5] == 1 else ">"
    (shoff,) = struct.unpack_from(order + "Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
    headers = [struct.unpack_from(order + "IIQQQQIIQQ", data, shoff + i * shentsize)
               for i in range(shnum)]
    names_offset, names_size = headers[shstrndx][4:6]
    names = data[names_offset:names_offset + names_size]
    for name, kind, flags, _address, offset, size, *_ in headers:
        if flags & SHF_ALLOC and kind != SHT_NOBITS:
            yield names[name:names.index(b"\0", name)].decode(), data[offset:offset + size]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--path", action="append", required=True,
                        help="a folder of the build's that no program may name")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    found = 0
    for program in args.programs:
        with open(program, "rb") as f:
            data = f.read()
        for section, contents in loaded_sections(data):
            for path in args.path:
                if path.encode() in contents:
                    print(f"{program}: {section} names {path}")
                    found += 1
    if found:
        return 1
    print(f"{len(args.programs)} programs: none names {', '.join(args.path)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
