"""Prints the teacher's key to the exercises: see heapdemo_lab.exercises.key."""
import sys


def main():
    sys.dont_write_bytecode = True  # nothing written beside the installed lab
    from heapdemo_lab.exercises import key
    return key.main()


sys.exit(main())
