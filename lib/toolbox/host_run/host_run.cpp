/*
 * Starts a program with its standard streams bound to three pipes. One poll loop then feeds its
 * input and collects both outputs until each reaches end of file. Only after that is the child
 * reaped and its wait status turned into the result.
 */
#include "host_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace host_run {
namespace {

// Closes what is still open when the run leaves early.
struct Pipe {
    // fd[0] is the read end and fd[1] the write end, as pipe2 fills them; -1 marks an end already
    // closed, which close() and the destructor skip.
    int fd[2] = {-1, -1};
    ~Pipe() {
        for(int& f : fd) {
            if(f >= 0) ::close(f);
        }
    }
    // O_CLOEXEC keeps these ends out of the spawned program, so only the copies placed on 0, 1 and
    // 2 reach it.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close(int end) {
        if(fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
};

} // namespace

Result run(const std::vector<std::string>& argv, const std::string& input) {
    // A program that exits before it has read its input must not end the caller.
    static const bool pipe_signal_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipe_signal_ignored;
    Result result;
    if(argv.empty()) return result;
    Pipe in, out, err;
    if(!in.open() || !out.open() || !err.open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    std::vector<char*> args;
    for(const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once; while it still held a writer of an output pipe,
    // that pipe would never report end of file.
    in.close(0);
    out.close(1);
    err.close(1);
    if(spawned != 0) return result;

    // Feed the input and drain both outputs together, so that neither side blocks on a full
    // pipe: the input goes in pieces the pipe takes at once.
    size_t written = 0;
    if(input.empty()) {
        in.close(1);
    } else {
        ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
    }
    std::string* sinks[2] = {&result.out, &result.err};
    for(;;) {
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        // Once the input end is closed it drops out of the poll set, which is why it is the last
        // entry.
        const nfds_t count = in.fd[1] >= 0 ? 3 : 2;
        if(out.fd[0] < 0 && err.fd[0] < 0) break;
        if(::poll(fds, count, -1) < 0) {
            if(errno == EINTR) continue;
            break;
        }
        for(int i = 0; i < 2; i++) {
            if(fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if(n > 0) {
                sinks[i]->append(buffer, size_t(n));
                result.output.append(buffer, size_t(n));
            } else {
                (i == 0 ? out : err).close(0);
            }
        }
        if(count == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if(n > 0) written += size_t(n);
            // EAGAIN means the pipe is full for now, so the rest waits for the next POLLOUT; any
            // other failure, or a finished input, closes the end and the program sees end of
            // input.
            const bool full = n < 0 && (errno == EAGAIN || errno == EINTR);
            if((n <= 0 && !full) || written == input.size()) in.close(1);
        }
    }
    in.close(1);

    int status = 0;
    while(::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Example: exit 3 gives 3 and a SIGTERM gives 128 + 15 = 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return result;
}

Result run_shell(const std::string& script, const std::string& input) {
    return run({"sh", "-c", script}, input);
}

} // namespace host_run
