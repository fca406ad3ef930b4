# malloc in main fails: gdb makes it return a null pointer at once, and
# heapdemo gives up as it promises: it writes nothing, holds no block, and
# exits 1.
$ gdb -nx -q -batch -x lab/debuggers/malloc_fails.py ./build/default/heapdemo 2>&1 >/dev/null
malloc returns a null pointer to main  # promise
exit code 1  # promise
standard output: nothing  # promise
held at exit: nothing  # promise
