# The call tree, as uftrace patches the program's functions at run time and
# records each call with its arguments: calloc and strncpy are made inside
# bla, everything else inside main, in the order of the sequence; bla hands
# the text back to main, and main returns 0.
$ uftrace -P . -a -f none --no-pager --no-sched ./build/default/heapdemo
asdfasdfasdfdasfdasfasdfasd
main() {
  malloc(400) = <400-byte block>;  # promise
  bla() {
    calloc(100, 1) = <100-byte block>;  # promise
    strncpy(<100-byte block>, "asdfasdfasdfdasfdasfasdfasd\n", 81);  # promise
  } = "asdfasdfasdfdasfdasfasdfasd\n"; /* bla */
  printf("%s") = 28;
  free(<400-byte block>);  # promise
  free(<100-byte block>);  # promise
  fflush(&_IO_2_1_stdout_) = 0;
  ferror(&_IO_2_1_stdout_) = 0;
} = 0; /* main */  # promise
