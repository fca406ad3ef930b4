# The program needs the C library and nothing else: no C++ runtime.
$ objdump --private-headers ./build/default/heapdemo | grep NEEDED
  NEEDED               libc.so.6  # promise
