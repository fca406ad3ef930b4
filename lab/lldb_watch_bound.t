# lldb's watchpoints stop at every write, even of zero over zero.  Watching
# byte 80 of the text block, the last that the copy's bound lets it write,
# stops inside the C library's strncpy, called from bla at line 16; a watch
# on bytes 96-99 never stops, and the program exits 0.
$ lldb -b -s lab/lldb_watch_bound.lldb ./build/default/heapdemo
(lldb) target create "./build/default/heapdemo"
Current executable set to './build/default/heapdemo'.
(lldb) command source -s 0 '/home/you/heapdemo/lab/lldb_watch_bound.lldb'
Executing commands in '/home/you/heapdemo/lab/lldb_watch_bound.lldb'.
(lldb) settings set stop-line-count-before 0
(lldb) settings set stop-line-count-after 0
(lldb) breakpoint set --name bla
Breakpoint 1: where = heapdemo`bla() at heapdemo.cpp:13, address = <address>
(lldb) run
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1
    frame #0: <address> heapdemo`bla() at heapdemo.cpp:13
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`bla() at heapdemo.cpp:14
(lldb) watchpoint set expression -w write -s 1 -- buffer2 + 80
Watchpoint created: Watchpoint 1: addr = <address> size = 1 state = enabled type = w
(lldb) watchpoint set expression -w write -s 4 -- buffer2 + 96
Watchpoint created: Watchpoint 2: addr = <address> size = 4 state = enabled type = w
(lldb) continue

Watchpoint 1 hit:
old value: 0x0000000000000000
new value: 0x0000000000000000
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = watchpoint 1
    frame #0: <address> libc.so.6`...
(lldb) bt 4
* thread #1, name = 'heapdemo', stop reason = watchpoint 1
    frame #0: <address> libc.so.6`strncpy
    frame #1: <address> heapdemo`bla() at heapdemo.cpp:16
    frame #2: <address> heapdemo`main at heapdemo.cpp:25
(lldb) watchpoint delete 1
1 watchpoints deleted.
(lldb) continue
asdfasdfasdfdasfdasfasdfasd
Process PID exited with status = 0
