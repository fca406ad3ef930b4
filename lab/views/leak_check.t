# The heap check as a learner first types it: no error, nothing in use at
# exit, and three blocks in all, the C library's standard-output buffer
# among them.
$ valgrind --leak-check=full ./build/default/heapdemo >/dev/null
==4233== Memcheck, a memory error detector
==4233== Copyright (C) 2002-2022, and GNU GPL'd, by Julian Seward et al.
==4233== Using Valgrind-3.19.0 and LibVEX; rerun with -h for copyright info
==4233== Command: ./build/default/heapdemo
==4233== 
==4233== 
==4233== HEAP SUMMARY:
==4233==     in use at exit: 0 bytes in 0 blocks  # promise
==4233==   total heap usage: 3 allocs, 3 frees, 4,596 bytes allocated  # promise
==4233== 
==4233== All heap blocks were freed -- no leaks are possible  # promise
==4233== 
==4233== For lists of detected and suppressed errors, rerun with: -s
==4233== ERROR SUMMARY: 0 errors from 0 contexts (suppressed: 0 from 0)  # promise
