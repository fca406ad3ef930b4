"""A learner's program, or a tool that runs it, run confined: bounded in
time, memory, output, processes and disk, apart from its caller, and, where
the machine can make one, in a sandbox.

- running.py: run() and what it gives back, and stopping every run;
- limits.py: what a run may take, and the measures of what it takes;
- keeper.py: the program that keeps one run within its limits;
- sandbox.py: bubblewrap's command line for a run;
- probe.py: whether a sandbox can be made here, and if not, why.
"""

from heapdemo_lab.confined.limits import LIMITS, Limits
from heapdemo_lab.confined.probe import Probe, probe
from heapdemo_lab.confined.running import (CannotRun, Result, Stopped, run, stop_all,
                                           stopping)

__all__ = ["LIMITS", "Limits", "Probe", "probe", "CannotRun", "Result", "Stopped", "run",
           "stop_all", "stopping"]
