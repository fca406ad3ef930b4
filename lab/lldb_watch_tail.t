# With four watch registers, the rest of the untouched tail: bytes 81, 82-83,
# 84-87 and 88-95 of the text block are never written after calloc, and the
# program exits 0 without a stop.
# Not on arm64: lldb watches the whole aligned 8-byte word that holds a watched byte there, so the copy's write of byte 80 stops a watch on bytes 81-87, and two watches cannot share a word; gdb's watch on the same bytes holds there.
$ lldb -b -s lab/lldb_watch_tail.lldb ./build/default/heapdemo
(lldb) target create "./build/default/heapdemo"
Current executable set to './build/default/heapdemo'.
(lldb) command source -s 0 '/home/you/heapdemo/lab/lldb_watch_tail.lldb'
Executing commands in '/home/you/heapdemo/lab/lldb_watch_tail.lldb'.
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
(lldb) watchpoint set expression -w write -s 1 -- buffer2 + 81
Watchpoint created: Watchpoint 1: addr = <address> size = 1 state = enabled type = w
(lldb) watchpoint set expression -w write -s 2 -- buffer2 + 82
Watchpoint created: Watchpoint 2: addr = <address> size = 2 state = enabled type = w
(lldb) watchpoint set expression -w write -s 4 -- buffer2 + 84
Watchpoint created: Watchpoint 3: addr = <address> size = 4 state = enabled type = w
(lldb) watchpoint set expression -w write -s 8 -- buffer2 + 88
Watchpoint created: Watchpoint 4: addr = <address> size = 8 state = enabled type = w
(lldb) continue
asdfasdfasdfdasfdasfasdfasd
Process PID exited with status = 0
