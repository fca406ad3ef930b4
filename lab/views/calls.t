# The program's own library calls, as ltrace shows them, in order: each
# free gets the block its allocation returned, 400-byte block first; the
# copy is bounded at 81, not at the block's 100 bytes; the line leaves in
# the single flush at the end, and the same stream's error flag is checked.
$ ltrace ./build/default/heapdemo >/dev/null
malloc(400) = <400-byte block>  # promise
calloc(100, 1) = <100-byte block>  # promise
strncpy(<100-byte block>, "asdfasdfasdfdasfdasfasdfasd\n", 81) = <100-byte block>  # promise
printf("%s", "asdfasdfasdfdasfdasfasdfasd\n") = 28  # promise
free(<400-byte block>) = <void>  # promise
free(<100-byte block>) = <void>  # promise
fflush(<address 1>) = 0  # promise
ferror(<address 1>) = 0  # promise
+++ exited (status 0) +++
