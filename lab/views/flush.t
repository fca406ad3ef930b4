# The line leaves in the flush at the end: its write to standard output
# (fd 1) happens inside fflush, and ferror then checks that same stream.
# Of what ltrace -S shows, grep keeps those calls, the writes and the end.
$ ltrace -S -e fflush+ferror ./build/default/heapdemo 2>&1 >/dev/null | grep -E 'fflush|ferror|write|exited'
heapdemo->fflush(<address 1> <unfinished ...>
write@SYS(1, "asdfasdfasdfdasfdasfasdfasd\n", 28) = 28  # promise
<... fflush resumed> ) = 0  # promise
heapdemo->ferror(<address 1>) = 0  # promise
+++ exited (status 0) +++
