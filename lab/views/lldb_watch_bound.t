# lldb's watchpoints stop at every write, even of zero over zero.  The first
# write to byte 80 of the text block, the last that the copy's bound lets it
# write, is in the C library, called from bla at line 16; bytes 96-99 are
# never written, and the program exits 0.
$ PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages lldb -b -o 'command script import lab/debuggers/lldb_watch.py' -o 'watch_writes 80 96-99' ./build/default/heapdemo 2>&1 >/dev/null
watching bytes 80-80 of the text block
watching bytes 96-99 of the text block
bytes 80-80 first written in libc.so.6, called from bla() at line 16: std::strncpy(buffer2, "asdfasdfasdfdasfdasfasdfasd\n", 81);  # promise
bytes 96-99 never written  # promise
exit code 0  # promise
