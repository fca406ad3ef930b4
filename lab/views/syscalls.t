# What the program asks of the kernel: nothing read from standard input,
# nothing written to standard error, no file opened but the C library (by
# the loader), and the whole line in one write to standard output.
$ strace -s 32 -e trace=access,faccessat,open,openat,read,write ./build/default/heapdemo >/dev/null
access("/etc/ld.so.preload", R_OK) = -1 ENOENT (No such file or directory)
openat(AT_FDCWD, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3
openat(AT_FDCWD, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3
read(3, "..."..., 832) = 832
write(1, "asdfasdfasdfdasfdasfasdfasd\n", 28) = 28  # promise
+++ exited with 0 +++  # promise
