// Preloaded into heapdemo by the allocation fault tests.
//
// FAIL_ALLOC=malloc or FAIL_ALLOC=calloc makes the program's own first call
// of that function return no block.  Only calls made from the executable
// count: the loader's and the C library's own allocations pass untouched.
// Every call the program makes is written as a line to the file named by
// FAIL_ALLOC_LEDGER, and at exit the number of blocks it still holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {

struct Range {
    std::uintptr_t begin, end;
};

Range program[16];
int program_ranges;
int ledger = -1;
bool fail_malloc, fail_calloc;

// The blocks the program holds, numbered in the order it got them.
void *held[64];
int blocks_given;

int record_program(dl_phdr_info *info, std::size_t, void *)
{
    for (int i = 0; i < info->dlpi_phnum && program_ranges < 16; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD)
            program[program_ranges++] = {info->dlpi_addr + ph.p_vaddr,
                                         info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 1; // the first object is the executable
}

bool from_program(void *return_address)
{
    auto a = reinterpret_cast<std::uintptr_t>(return_address);
    for (int i = 0; i < program_ranges; ++i)
        if (a >= program[i].begin && a < program[i].end)
            return true;
    return false;
}

void note(const char *format, long a = 0, long b = 0, long c = 0)
{
    if (ledger < 0)
        return;
    char line[128];
    int n = std::snprintf(line, sizeof line, format, a, b, c);
    if (n > 0 && write(ledger, line, static_cast<std::size_t>(n)) != n)
        std::abort();
}

long hold(void *block)
{
    if (block == nullptr || blocks_given == 64)
        return 0;
    held[blocks_given++] = block;
    return blocks_given;
}

long number_of(void *block)
{
    for (int i = 0; i < blocks_given; ++i)
        if (block != nullptr && held[i] == block)
            return i + 1;
    return 0;
}

__attribute__((constructor)) void start()
{
    dl_iterate_phdr(record_program, nullptr);
    const char *fail = std::getenv("FAIL_ALLOC");
    fail_malloc = fail && std::strcmp(fail, "malloc") == 0;
    fail_calloc = fail && std::strcmp(fail, "calloc") == 0;
    if (const char *path = std::getenv("FAIL_ALLOC_LEDGER"))
        ledger = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

__attribute__((destructor)) void finish()
{
    long still_held = 0;
    for (int i = 0; i < blocks_given; ++i)
        still_held += held[i] != nullptr;
    note("at exit: %ld blocks held\n", still_held);
}

} // namespace

extern "C" void *malloc(std::size_t size)
{
    if (!from_program(__builtin_return_address(0)))
        return __libc_malloc(size);
    void *block = fail_malloc ? nullptr : __libc_malloc(size);
    fail_malloc = false;
    note(block ? "malloc(%ld) = block %ld\n" : "malloc(%ld) = no block\n",
         static_cast<long>(size), hold(block));
    return block;
}

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    if (!from_program(__builtin_return_address(0)))
        return __libc_calloc(count, size);
    void *block = fail_calloc ? nullptr : __libc_calloc(count, size);
    fail_calloc = false;
    note(block ? "calloc(%ld, %ld) = block %ld\n" : "calloc(%ld, %ld) = no block\n",
         static_cast<long>(count), static_cast<long>(size), hold(block));
    return block;
}

extern "C" void free(void *block)
{
    long number = number_of(block);
    if (number) {
        held[number - 1] = nullptr;
        note("free(block %ld)\n", number);
    } else if (from_program(__builtin_return_address(0))) {
        note(block ? "free(a block it was not given)\n" : "free(null)\n");
    }
    __libc_free(block);
}

extern "C" char *strncpy(char *to, const char *from, std::size_t bound)
{
    if (from_program(__builtin_return_address(0)))
        note("strncpy(block %ld, text, %ld)\n", number_of(to), static_cast<long>(bound));
    std::size_t i = 0;
    for (; i < bound && from[i] != '\0'; ++i)
        to[i] = from[i];
    for (; i < bound; ++i)
        to[i] = '\0';
    return to;
}
