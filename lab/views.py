"""Prints the lab's tools and views: see heapdemo_lab.views."""
import sys


def main():
    sys.dont_write_bytecode = True  # nothing written beside the tree or the installed lab
    from heapdemo_lab import views
    return views.main(sys.argv)


sys.exit(main())
