"""Prints the teacher's key to the exercises: see heapdemo_lab.exercises.key."""
import sys

sys.dont_write_bytecode = True  # nothing written beside the installed lab
from heapdemo_lab.exercises import key  # noqa: E402

sys.exit(key.main())
