# gdb, stopped in bla: the block is empty right after calloc and holds the
# text after strncpy; finish shows bla handing the same address back, and
# main then owns it as its buffer2, beside buffer1.
$ gdb -q -batch -iex 'set debuginfod enabled off' -ex 'break bla' -ex run -ex next -ex 'print buffer2' -ex next -ex next -ex 'print buffer2' -ex finish -ex next -ex 'info locals' ./build/default/heapdemo
Breakpoint 1 at 0x11a1: file /home/you/heapdemo/src/heapdemo.cpp, line 13.
[Thread debugging using libthread_db enabled]
Using host libthread_db library "/lib/x86_64-linux-gnu/libthread_db.so.1".

Breakpoint 1, bla () at /home/you/heapdemo/src/heapdemo.cpp:13
13	    char *buffer2 = static_cast<char *>(std::calloc(100, 1));  # promise
14	    if (buffer2 == nullptr)
$1 = 0x555555559440 ""  # promise
16	    std::strncpy(buffer2, "asdfasdfasdfdasfdasfasdfasd\n", 81);
17	    return buffer2;
$2 = 0x555555559440 "asdfasdfasdfdasfdasfasdfasd\n"  # promise
0x000055555555520f in main () at /home/you/heapdemo/src/heapdemo.cpp:25
25	    char *buffer2 = bla();  # promise
Value returned is $3 = 0x555555559440 "asdfasdfasdfdasfdasfasdfasd\n"  # promise
26	    if (buffer2 == nullptr) {
buffer1 = 0x5555555592a0
buffer2 = 0x555555559440 "asdfasdfasdfdasfdasfasdfasd\n"  # promise
