"""Reads the file that valgrind's DHAT writes, on standard input: see heapdemo_lab.readers.dhat."""
import sys

sys.dont_write_bytecode = True  # nothing written beside the installed lab
from heapdemo_lab.readers import dhat  # noqa: E402

sys.exit(dhat.main())
