"""Draws heapdemo's views as pictures: see heapdemo_lab.pictures.command."""
import sys


def main():
    sys.dont_write_bytecode = True  # nothing written beside the installed lab
    from heapdemo_lab import pictures
    return pictures.main()


sys.exit(main())
