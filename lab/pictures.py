"""Draws heapdemo's views as pictures: see heapdemo_lab.pictures.command."""
import sys

sys.dont_write_bytecode = True  # nothing written beside the installed lab
from heapdemo_lab import pictures  # noqa: E402

sys.exit(pictures.main())
