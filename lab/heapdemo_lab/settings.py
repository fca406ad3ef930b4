"""What the build or the package decides for the lab's commands: where the
program, the lab, the guide and the exercises are, how the exercise
command is typed, and how a learner's source is built as heapdemo is.

They are kept in heapdemo-lab.json beside this package, as it was reached
(a build links the package into a folder of its own, beside its own
file), written by CMake.
"""

import functools
import json
import os

FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    "heapdemo-lab.json")


class Settings:
    """The file's fields, as attributes."""

    def __init__(self, fields):
        self.__dict__.update(fields)


@functools.cache
def load(path=FILE):
    with open(path, encoding="utf-8") as f:
        return Settings(json.load(f))
