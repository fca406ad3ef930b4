# heapdemo-doctor, given a tool, runs only its views: each works here, and
# the last line says so of all of them.
$ ./build/default/heapdemo-doctor gdb
works: the debugger (gdb)
works: watching the untouched tail (gdb)
works: each line of main, stepped (gdb)
works: the text block, byte by byte (gdb)
works: when calloc fails (gdb)
works: when malloc fails (gdb)
heapdemo-doctor: every view works on this machine (6 views)  # promise
