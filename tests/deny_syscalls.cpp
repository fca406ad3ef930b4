// Runs a command under a seccomp filter that refuses the system calls
// named, with EPERM, as a container's sandbox does:
//
//   deny_syscalls ptrace,personality -- COMMAND [ARG...]
//
// Known names: ptrace, personality.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: deny_syscalls NAME[,NAME...] -- COMMAND [ARG...]\n");
        return 2;
    }
    std::vector<long> denied;
    std::string names = argv[1];
    for (std::size_t start = 0; start <= names.size();) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(start, end - start);
        if (name == "ptrace")
            denied.push_back(SYS_ptrace);
        else if (name == "personality")
            denied.push_back(SYS_personality);
        else {
            std::fprintf(stderr, "deny_syscalls: unknown system call %s\n", name.c_str());
            return 2;
        }
        start = end + 1;
    }

    std::vector<sock_filter> filter;
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long number : denied) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("deny_syscalls: seccomp");
        return 2;
    }
    execvp(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
}
