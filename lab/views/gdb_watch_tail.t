# gdb's watch on the bytes that the copy's bound leaves untouched, 81-99 of
# the text block, with a marker on them: the watch never triggers, and the
# program prints its line and exits normally.  On x86-64 the 19 bytes take a
# software watchpoint.
$ gdb -q -batch -iex 'set debuginfod enabled off' -ex 'break bla' -ex run -ex next -ex 'python gdb.selected_inferior().write_memory(int(gdb.parse_and_eval("buffer2")) + 81, b"#" * 19)' -ex 'print buffer2[81]@19' -ex 'watch -location buffer2[81]@19' -ex continue ./build/default/heapdemo
Breakpoint 1 at 0x11a1: file /home/you/heapdemo/src/heapdemo.cpp, line 13.
[Thread debugging using libthread_db enabled]
Using host libthread_db library "/lib/x86_64-linux-gnu/libthread_db.so.1".

Breakpoint 1, bla () at /home/you/heapdemo/src/heapdemo.cpp:13
13	    char *buffer2 = static_cast<char *>(std::calloc(100, 1));
14	    if (buffer2 == nullptr)
$1 = '#' <repeats 19 times>  # promise
Watchpoint 2: -location buffer2[81]@19
asdfasdfasdfdasfdasfasdfasd
[Inferior 1 (process 19004) exited normally]  # promise
