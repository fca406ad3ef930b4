# The text block built by bla: all zero from calloc; after the copy the
# text fills bytes 0-27 and the copy's zero fill ends at its bound, byte 80,
# leaving the marker on bytes 81-99.  Then nothing writes either block: the
# text block is freed as bla returned it, and the 400-byte block with the
# marker gdb wrote over it as malloc handed it to main.
$ gdb -nx -q -batch -x lab/debuggers/text_block_bytes.py ./build/default/heapdemo 2>&1 >/dev/null
marker 0x55 written over the 400-byte block as malloc hands it to main
after calloc:
    bytes 0-99: 0x00 x 100  # promise
marker 0xaa written over bytes 28-99
bla returns that block: yes  # promise
after bla returns:
    bytes 0-27: "asdfasdfasdfdasfdasfasdfasd\n"  # promise
    bytes 28-80: 0x00 x 53  # promise
    bytes 81-99: 0xaa x 19  # promise
as each is freed, or at the end:
    the text block: as bla returned it  # promise
    the 400-byte block: untouched  # promise
