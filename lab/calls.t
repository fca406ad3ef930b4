# The program's own library calls, as ltrace shows them, in order: each
# free gets the block its allocation returned, 400-byte block first; the
# copy is bounded at 81, not at the block's 100 bytes; the line leaves in
# the single flush at the end, and the same stream's error flag is checked.
$ ltrace ./build/default/heapdemo >/dev/null
malloc(400) = <400-byte block>
calloc(100, 1) = <100-byte block>
strncpy(<100-byte block>, "asdfasdfasdfdasfdasfasdfasd\n", 81) = <100-byte block>
printf("%s", "asdfasdfasdfdasfdasfasdfasd\n") = 28
free(<400-byte block>) = <void>
free(<100-byte block>) = <void>
fflush(<address 1>) = 0
ferror(<address 1>) = 0
+++ exited (status 0) +++
