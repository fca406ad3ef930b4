# The strictest heap check: any error or leak of any kind fails the run.
# Three blocks in all: 400 + 100 bytes of the program's own and the C
# library's 4096-byte standard-output buffer, which it frees at exit.
$ valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=1 ./build/default/heapdemo >/dev/null
==PID== Memcheck, a memory error detector
==PID== Command: ./build/default/heapdemo
==PID==
==PID==
==PID== HEAP SUMMARY:
==PID==     in use at exit: 0 bytes in 0 blocks  # promise
==PID==   total heap usage: 3 allocs, 3 frees, 4,596 bytes allocated  # promise
==PID==
==PID== All heap blocks were freed -- no leaks are possible
==PID==
==PID== For lists of detected and suppressed errors, rerun with: -s
==PID== ERROR SUMMARY: 0 errors from 0 contexts (suppressed: 0 from 0)  # promise
