"""heapdemo's views as pictures, one module a job: the command line
(command), running the tools and reading what they gave (tools), what
every picture is drawn with (drawing), the byte map, the heap over time
and the memory steps pictures (byte_map, heap_over_time, memory_steps)
and the page that holds them (page)."""

from heapdemo_lab.pictures.command import main

__all__ = ["main"]
