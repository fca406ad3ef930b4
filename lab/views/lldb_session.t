# lldb, from a command file: a write watch on byte 80 of the text block, the
# last that the copy's bound lets it write, stops in the C library's
# strncpy, called from bla; deleted, it lets the program run on: the watch
# on bytes 96-99 never stops, and the program exits 0.
$ lldb -b -s lab/debuggers/lldb_session.lldb ./build/default/heapdemo
Traceback (most recent call last):
  File "<string>", line 1, in <module>
ModuleNotFoundError: No module named 'lldb.embedded_interpreter'
(lldb) target create "./build/default/heapdemo"
Current executable set to '/home/you/heapdemo/build/default/heapdemo' (x86_64).
(lldb) command source -s 0 '/home/you/heapdemo/lab/debuggers/lldb_session.lldb'
Executing commands in '/home/you/heapdemo/lab/debuggers/lldb_session.lldb'.
(lldb) settings set stop-line-count-before 0
(lldb) settings set stop-line-count-after 0
(lldb) breakpoint set --name bla
Breakpoint 1: where = heapdemo`bla() + 8 at heapdemo.cpp:13:52, address = 0x00000000000011a1
(lldb) run
Process 7122 stopped
* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1
    frame #0: 0x00005555555551a1 heapdemo`bla() at heapdemo.cpp:13:52
Process 7122 launched: '/home/you/heapdemo/build/default/heapdemo' (x86_64)
(lldb) next
Process 7122 stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: 0x00005555555551b4 heapdemo`bla() at heapdemo.cpp:14:5
(lldb) watchpoint set expression -w write -s 1 -- buffer2 + 80
Watchpoint created: Watchpoint 1: addr = 0x555555559490 size = 1 state = enabled type = w
    new value: 0x0000000000000000
(lldb) watchpoint set expression -w write -s 4 -- buffer2 + 96
Watchpoint created: Watchpoint 2: addr = 0x5555555594a0 size = 4 state = enabled type = w
    new value: 0x0000000000000000
(lldb) continue

Watchpoint 1 hit:
old value: 0x0000000000000000
new value: 0x0000000000000000
This version of LLDB has no plugin for the language "assembler". Inspection of frame variables will be limited.
Process 7122 resuming
Process 7122 stopped
* thread #1, name = 'heapdemo', stop reason = watchpoint 1  # promise
    frame #0: 0x00007ffff7f2bd4b libc.so.6`__strncpy_avx2 at strcpy-avx2.S:809
(lldb) bt 4
* thread #1, name = 'heapdemo', stop reason = watchpoint 1  # promise
  * frame #0: 0x00007ffff7f2bd4b libc.so.6`__strncpy_avx2 at strcpy-avx2.S:809
    frame #1: 0x00005555555551dd heapdemo`bla() at heapdemo.cpp:16:17
    frame #2: 0x000055555555520f heapdemo`main at heapdemo.cpp:25:24
    frame #3: 0x00007ffff7dfb24a libc.so.6`__libc_start_call_main(main=(heapdemo`main at heapdemo.cpp:21:1), argc=1, argv=0x00007fffffffe628) at libc_start_call_main.h:58:16
(lldb) watchpoint delete 1
1 watchpoints deleted.  # promise
(lldb) continue
asdfasdfasdfdasfdasfasdfasd
Process 7122 resuming
Process 7122 exited with status = 0 (0x00000000)
