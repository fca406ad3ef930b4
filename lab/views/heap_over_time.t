# The heap over time, as valgrind's massif takes a snapshot at every
# allocation and release (read by heap_over_time.py): 400 bytes, then the
# 100-byte text block from bla, then the C library's 4096-byte
# standard-output buffer inside printf, the peak at 4596 bytes; then the
# 400-byte block is released first, the text block second, and the buffer
# last, at exit.
$ valgrind -q --tool=massif --time-unit=B --detailed-freq=1 --threshold=0 --massif-out-file=/dev/stderr ./build/default/heapdemo 2>&1 >/dev/null | python3 lab/heap_over_time.py
     0 bytes in use at the start
   400 bytes in use: +400 bytes obtained in main (heapdemo.cpp:22)  # promise
   500 bytes in use: +100 bytes obtained in bla() (heapdemo.cpp:13), called from main (heapdemo.cpp:25)  # promise
  4596 bytes in use, the peak: +4096 bytes obtained by the C library inside printf, called from main (heapdemo.cpp:30)  # promise
  4196 bytes in use: -400 bytes obtained in main (heapdemo.cpp:22)  # promise
  4096 bytes in use: -100 bytes obtained in bla() (heapdemo.cpp:13), called from main (heapdemo.cpp:25)  # promise
     0 bytes in use: -4096 bytes obtained by the C library inside printf, called from main (heapdemo.cpp:30)  # promise
