# Stepping through main in lldb with "next", read through its Python
# module: each step stops on a line of its own, no line twice, and buffer1
# and buffer2 can be read at every stop (a variable is shown where its value
# changes); after bla returns, buffer2 holds the text.  lldb 14's module is
# found only with the PYTHONPATH given.
$ PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages lldb -b -o 'command script import lab/debuggers/lldb_steps.py' ./build/default/heapdemo 2>&1 >/dev/null
std::int32_t *buffer1 = static_cast<std::int32_t *>(std::malloc(400));
if (buffer1 == nullptr)
    buffer1 = <address>  # promise
char *buffer2 = bla();
if (buffer2 == nullptr) {
    buffer2 = <address> "asdfasdfasdfdasfdasfasdfasd\n"  # promise
std::printf("%s", buffer2);
std::free(buffer1);
std::free(buffer2);
if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
return 0;
}
exit code 0  # promise
