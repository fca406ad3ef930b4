# calloc in bla fails: gdb makes it return a null pointer at once, and
# heapdemo gives up as it promises, having copied nothing, releases the
# block it obtained in main, and exits 1.
$ gdb -nx -q -batch -x lab/debuggers/calloc_fails.py ./build/default/heapdemo 2>&1 >/dev/null
calloc returns a null pointer to bla  # promise
exit code 1  # promise
held at exit: nothing  # promise
