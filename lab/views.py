"""Prints the lab's tools and views: see heapdemo_lab.views."""
import sys

sys.dont_write_bytecode = True  # nothing written beside the tree or the installed lab
from heapdemo_lab import views  # noqa: E402

sys.exit(views.main(sys.argv))
