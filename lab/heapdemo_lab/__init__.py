"""heapdemo's lab: the views of the program (each a tool's command with
what it must show), the filter their comparisons pass through, the
readers of the tools' files, the pictures, the doctor and the exercises."""
