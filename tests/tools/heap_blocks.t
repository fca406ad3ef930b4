# Every heap block of the run as valgrind sees it, with the C library's
# clean-up at exit turned off: the program's 400- and 100-byte blocks,
# released in the order obtained, and one more block that stays: the
# standard-output buffer, allocated inside printf by the C library.
$ valgrind -q --trace-malloc=yes --run-libc-freeres=no --leak-check=full --show-leak-kinds=reachable ./build/default/heapdemo >/dev/null
--PID-- malloc(400) = <400-byte block>
--PID-- calloc(100,1) = <100-byte block>
--PID-- malloc(4096) = <4096-byte block>
--PID-- free(<400-byte block>)
--PID-- free(<100-byte block>)
==PID== 4,096 bytes in 1 blocks are still reachable in loss record 1 of 1
==PID==    at <address>: malloc (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)
==PID==    by <address>: _IO_file_doallocate (filedoalloc.c:101)
==PID==    by <address>: _IO_doallocbuf (genops.c:347)
==PID==    by <address>: _IO_doallocbuf (genops.c:342)
==PID==    by <address>: _IO_file_overflow@@GLIBC_2.2.5 (fileops.c:744)
==PID==    by <address>: _IO_new_file_xsputn (fileops.c:1243)
==PID==    by <address>: _IO_file_xsputn@@GLIBC_2.2.5 (fileops.c:1196)
==PID==    by <address>: outstring_func (vfprintf-internal.c:239)
==PID==    by <address>: __vfprintf_internal (vfprintf-process-arg.c:421)
==PID==    by <address>: printf (printf.c:33)
==PID==    by <address>: main (heapdemo.cpp:30)
==PID==
