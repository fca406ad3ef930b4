"""python3 -m heapdemo_lab.confined probe: whether a sandbox can be made here."""

import sys

from heapdemo_lab.confined.probe import main

sys.exit(main(sys.argv))
