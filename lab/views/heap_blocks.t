# Every heap block of the run as valgrind sees it, with the C library's
# clean-up at exit turned off: the program's 400- and 100-byte blocks,
# released in the order obtained, and one more block that stays: the
# standard-output buffer, allocated inside printf by the C library (its
# frames between printf and the allocator stand as one line).
$ valgrind -q --trace-malloc=yes --run-libc-freeres=no --leak-check=full --show-leak-kinds=reachable ./build/default/heapdemo >/dev/null
--PID-- malloc(400) = <400-byte block>  # promise
--PID-- calloc(100,1) = <100-byte block>  # promise
--PID-- malloc(4096) = <4096-byte block>  # promise
--PID-- free(<400-byte block>)  # promise
--PID-- free(<100-byte block>)  # promise
==PID== 4,096 bytes in 1 blocks are still reachable in loss record 1 of 1  # promise
==PID==    at <address>: malloc
==PID==    by <address>: ...
==PID==    by <address>: printf
==PID==    by <address>: main (heapdemo.cpp:30)  # promise
==PID==
