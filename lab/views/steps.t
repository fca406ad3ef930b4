# Stepping through main with "next": each step stops on a line of its own,
# no line twice, and buffer1 and buffer2 can be read at every stop (a
# variable is shown where its value changes).
$ gdb -nx -q -batch -x lab/debuggers/steps.py ./build/default/heapdemo 2>&1 >/dev/null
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
