"""heapdemo-doctor, one module a job: the probes of this machine (probes),
the views it runs and their tools (views), why a view fails here
(diagnosis), checking one view (check) and the report on them all, its
command line (report)."""

from heapdemo_lab.doctor.report import main

__all__ = ["main"]
