/*
 * Starts one program with chosen arguments, environment and standard streams, and gathers its
 * output and wait status. Descriptors are prepared in the parent, put in place by the child after
 * fork, then exec takes over. The parent closes its own write ends, reads the pipes to their ends
 * and only then waits, so a child with much to say cannot block on a full pipe. A failure in the
 * steps that are checked in the parent is thrown as a runtime_error carrying the errno text.
 */
#include "run_program.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void make_pipe(int fds[2])
{
    // Close-on-exec keeps the child from carrying spare pipe ends through exec; only the copies
    // that place makes survive.
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe2");
}

// Fills a pipe until it would block: the program must not care.
void fill(int fd)
{
    // Only the write end becomes non-blocking: the two ends have separate status flags, so a child
    // reading the other end is unaffected.
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
        fail("fcntl");
    const std::string chunk(4096, 'x');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (errno != EAGAIN)
        fail("write to stdin pipe");
}

// Puts fd at target in the child, open across exec; -1 leaves target closed.
void place(int fd, int target)
{
    // dup2 onto the same number would do nothing and leave close-on-exec set, so that case clears
    // the flag itself.
    if (fd < 0)
        close(target);
    else if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target); // the copy is open across exec
}

std::string slurp_file(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    // The child wrote through a shared file offset, which now stands at the end of its output.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Reads both pipes to their ends, whichever has data first.
void drain(int out_fd, std::string &out, int err_fd, std::string &err)
{
    // poll skips a negative descriptor and reports no events for it, so -1 serves both for a pipe
    // never made and for one already finished.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

Outcome run_program(const std::string &path, const Surroundings &s)
{
    // Both stores are filled before any pointer into them is taken, since growth could move the
    // strings.
    std::vector<std::string> argv_store{path};
    argv_store.insert(argv_store.end(), s.args.begin(), s.args.end());
    std::vector<char *> argv;
    for (auto &a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    if (s.environment) {
        env_store = *s.environment;
    } else {
        for (char **e = environ; *e; ++e)
            env_store.emplace_back(*e);
    }
    env_store.insert(env_store.end(), s.extra_environment.begin(), s.extra_environment.end());
    std::vector<char *> envp;
    for (auto &e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int stdin_fd = -1, stdout_fd = -1;
    if (s.input == Input::dev_null)
        stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (s.input == Input::full_pipe) {
        make_pipe(in_pipe);
        stdin_fd = in_pipe[0];
        fill(in_pipe[1]);
    }
    if (s.output == Output::pipe) {
        make_pipe(out_pipe);
        stdout_fd = out_pipe[1];
    }
    if (s.output == Output::file) {
        char name[] = "/tmp/heapdemo-out-XXXXXX";
        stdout_fd = mkostemp(name, O_CLOEXEC);
        if (stdout_fd < 0)
            fail("mkostemp");
        // The nameless file lives on through stdout_fd until that is closed.
        unlink(name);
    }
    if (s.output == Output::dev_full)
        stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (s.output == Output::hung_up_terminal) {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            fail("posix_openpt");
        stdout_fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (stdout_fd < 0)
            fail("open terminal");
        close(master);
    }
    make_pipe(err_pipe);

    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        place(stdin_fd, 0);
        place(stdout_fd, 1);
        place(err_pipe[1], 2);
        execve(path.c_str(), argv.data(), envp.data());
        // _exit avoids running the parent's exit handlers or flushing its copied stdio buffers in
        // the child.
        _exit(127);
    }

    Outcome outcome;
    // While the parent held a write end, drain would never see end of file.
    close(err_pipe[1]);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    drain(out_pipe[0], outcome.out, err_pipe[0], outcome.err);
    if (waitpid(pid, &outcome.wait_status, 0) != pid)
        fail("waitpid");
    if (s.output == Output::file)
        outcome.out = slurp_file(stdout_fd);
    // The pipe's write end is closed already, hence -1 for it; in_pipe[1] stayed open so the
    // child's input never ended.
    for (int fd : {stdin_fd, in_pipe[1], s.output == Output::pipe ? -1 : stdout_fd})
        if (fd >= 0)
            close(fd);
    return outcome;
}

std::string describe(int wait_status)
{
    // A status of 256, for instance, gives "exit status 1" on Linux.
    if (WIFEXITED(wait_status))
        return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status))
        return std::string("killed by signal ") + strsignal(WTERMSIG(wait_status));
    return "wait status " + std::to_string(wait_status);
}
