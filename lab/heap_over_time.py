"""Reads the file that valgrind's massif writes, on standard input: see heapdemo_lab.readers.massif."""
import sys


def main():
    sys.dont_write_bytecode = True  # nothing written beside the installed lab
    from heapdemo_lab.readers import massif
    return massif.main()


sys.exit(main())
