# Stepping through main in lldb with "next": each step stops on a line of
# its own, and buffer1 and buffer2 can be read at every stop (their values
# before they are set are whatever the stack held); after bla returns,
# buffer2 holds the text.
$ lldb -b -s lab/lldb_steps.lldb ./build/default/heapdemo
(lldb) target create "./build/default/heapdemo"
Current executable set to './build/default/heapdemo'.
(lldb) command source -s 0 '/home/you/heapdemo/lab/lldb_steps.lldb'
Executing commands in '/home/you/heapdemo/lab/lldb_steps.lldb'.
(lldb) settings set stop-line-count-before 0
(lldb) settings set stop-line-count-after 0
(lldb) breakpoint set --name main
Breakpoint 1: where = heapdemo`main at heapdemo.cpp:22, address = <address>
(lldb) run
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = breakpoint 1.1
    frame #0: <address> heapdemo`main at heapdemo.cpp:22
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:23
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:25
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:26
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) frame variable buffer2
(char *) buffer2 = <address> "asdfasdfasdfdasfdasfasdfasd\n"
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:30
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
asdfasdfasdfdasfdasfasdfasd
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:31
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:32
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:36
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:38
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) next
Process PID stopped
* thread #1, name = 'heapdemo', stop reason = step over
    frame #0: <address> heapdemo`main at heapdemo.cpp:39
(lldb) frame variable --raw-output
(int32_t *) buffer1 = <address>
(char *) buffer2 = <address>
(lldb) continue
Process PID exited with status = 0
