# Who touched which byte, as valgrind's DHAT counts every read and write of
# every heap byte (its profile is JSON, read by access_map.py).  The 400-byte
# block is never read or written.  In the text block the copy writes bytes
# 0-80, 81 bytes in all: the text and the zeros up to its bound; printf
# reads the text twice and the zero after it once (57 bytes).  Bytes 81-99
# are never read or written: only calloc made them zero.  The third block is
# the C library's standard-output buffer, obtained inside printf; it is too
# large for DHAT to map byte by byte.
$ valgrind -q --tool=dhat --dhat-out-file=/dev/stderr ./build/default/heapdemo 2>&1 >/dev/null | python3 lab/access_map.py
400 bytes in 1 block, obtained in main (heapdemo.cpp:22)
    read 0 bytes, written 0 bytes
    bytes 0-399: 0 accesses  # promise
100 bytes in 1 block, obtained in bla() (heapdemo.cpp:13), called from main (heapdemo.cpp:25)
    read 57 bytes, written 81 bytes  # promise
    bytes 0-27: 3 accesses
    byte 28: 2 accesses
    bytes 29-80: 1 access  # promise
    bytes 81-99: 0 accesses  # promise
4096 bytes in 1 block, obtained by the C library inside printf, called from main (heapdemo.cpp:30)
    read 28 bytes, written 28 bytes
    no access map: DHAT maps only blocks of up to 1024 bytes
