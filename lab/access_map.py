"""Reads the file that valgrind's DHAT writes, on standard input: see heapdemo_lab.readers.dhat."""
import sys


def main():
    sys.dont_write_bytecode = True  # nothing written beside the installed lab
    from heapdemo_lab.readers import dhat
    return dhat.main()


sys.exit(main())
