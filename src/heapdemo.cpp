// heapdemo: a fixed sequence of heap operations and one line of output,
// for looking at with a heap checker, a call tracer and a debugger.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Returns a zero-filled 100-byte block holding the text; the caller frees it.
// Returns a null pointer, having copied nothing, when no block is to be had.
char *bla()
{
    char *buffer2 = static_cast<char *>(std::calloc(100, 1));
    if (buffer2 == nullptr)
        return nullptr;
    std::strncpy(buffer2, "asdfasdfasdfdasfdasfasdfasd\n", 81);
    return buffer2;
}

int main()
{
    std::int32_t *buffer1 = static_cast<std::int32_t *>(std::malloc(400));
    if (buffer1 == nullptr)
        return EXIT_FAILURE;
    char *buffer2 = bla();
    if (buffer2 == nullptr) {
        std::free(buffer1);
        return EXIT_FAILURE;
    }
    std::printf("%s", buffer2);
    std::free(buffer1);
    std::free(buffer2);
    // Make sure the line was really written: into a file or a pipe it leaves
    // in this flush; at a terminal it already left inside printf, and only
    // the stream's error flag tells whether that write failed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        return EXIT_FAILURE;
    return 0;
}
