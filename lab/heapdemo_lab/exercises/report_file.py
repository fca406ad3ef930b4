"""A file that heapdemo-exercise check writes of the folders it checked
(the JUnit file, the class's page): a temporary beside it, made before
any check so that a file that cannot be written is said at once, then
written and renamed into its place, so that a link at its path is
replaced, never followed, and a file there is replaced whole."""

import os
import tempfile

from heapdemo_lab.escaped import visible
from heapdemo_lab.exercises.named import Failure


class File:
    """The file that will be at PATH, WHAT (as its errors name it, "the
    JUnit report") with the SUFFIX of its temporary; DOCUMENT gives its
    bytes of a list of many_folders.Checked."""

    def __init__(self, path, what, suffix, document):
        self.given, self.path = path, os.path.abspath(path) if path else path
        self.what, self.document = what, document
        self.fd = self.temporary = None
        if not path or path.endswith(os.sep) or (os.path.isdir(path)
                                                 and not os.path.islink(path)):
            raise Failure(self.cannot("it is a folder"))
        # As the user's files are made.
        mask = os.umask(0o077)
        os.umask(mask)
        self.mode = 0o666 & ~mask
        try:
            self.fd, self.temporary = tempfile.mkstemp(prefix=".heapdemo-exercise.",
                                                       suffix=suffix, dir=os.path.dirname(self.path))
        except OSError as error:
            raise Failure(self.cannot(error.strerror or error)) from None

    def cannot(self, why):
        return f"{self.what} cannot be written to {visible(self.given)}: {why}"

    def write(self, checked):
        """The file, of the Checked CHECKED, in its place; a Failure where
        it cannot be."""
        data = self.document(checked)
        try:
            os.fchmod(self.fd, self.mode)
            written = 0
            while written < len(data):
                written += os.write(self.fd, data[written:])
            os.fsync(self.fd)
            os.close(self.fd)
            self.fd = None
            os.rename(self.temporary, self.path)
            self.temporary = None
        except OSError as error:
            raise Failure(self.cannot(error.strerror or error)) from None
        finally:
            self.discard()

    def discard(self):
        """The temporary gone, if it is still there."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = None
