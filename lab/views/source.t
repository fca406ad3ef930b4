# The program's source, numbered as the views cite it: the two allocations
# (lines 22 and 13), the bounded copy (16), the hand-over to main (25), the
# print (30) and the two releases, the 400-byte block first (31, 32).
$ cat -n src/heapdemo.cpp
     1	// heapdemo: a fixed sequence of heap operations and one line of output,
     2	// for looking at with a heap checker, a call tracer and a debugger.
     3
     4	#include <cstdint>
     5	#include <cstdio>
     6	#include <cstdlib>
     7	#include <cstring>
     8
     9	// Returns a zero-filled 100-byte block holding the text; the caller frees it.
    10	// Returns a null pointer, having copied nothing, when no block is to be had.
    11	char *bla()
    12	{
    13	    char *buffer2 = static_cast<char *>(std::calloc(100, 1));  # promise
    14	    if (buffer2 == nullptr)
    15	        return nullptr;
    16	    std::strncpy(buffer2, "asdfasdfasdfdasfdasfasdfasd\n", 81);  # promise
    17	    return buffer2;
    18	}
    19
    20	int main()
    21	{
    22	    std::int32_t *buffer1 = static_cast<std::int32_t *>(std::malloc(400));  # promise
    23	    if (buffer1 == nullptr)
    24	        return EXIT_FAILURE;
    25	    char *buffer2 = bla();  # promise
    26	    if (buffer2 == nullptr) {
    27	        std::free(buffer1);
    28	        return EXIT_FAILURE;
    29	    }
    30	    std::printf("%s", buffer2);  # promise
    31	    std::free(buffer1);  # promise
    32	    std::free(buffer2);  # promise
    33	    // Make sure the line was really written: into a file or a pipe it leaves
    34	    // in this flush; at a terminal it already left inside printf, and only
    35	    // the stream's error flag tells whether that write failed.
    36	    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    37	        return EXIT_FAILURE;
    38	    return 0;
    39	}
