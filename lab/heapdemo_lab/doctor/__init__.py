"""heapdemo-doctor, one module a job: the probes of this machine (probes),
the views it runs and their tools (views), why a view fails here
(diagnosis), checking one view (check), and its command line, with the
report on them all (command)."""

from heapdemo_lab.doctor.command import main

__all__ = ["main"]
