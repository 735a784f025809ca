/*
 * Runs a program as a child of the test and exchanges data with it while it runs. The constructor
 * forks it with pipes or a pseudo-terminal as its standard streams, write feeds its input, and
 * read_some polls its output into out_, which wait_for, drain and wait_exit build on. With a
 * terminal, in_ and out_fd_ hold the same master descriptor, so code that closes one clears or
 * skips the other. status_ stays -1 until wait_exit reaps the child, and the destructor relies on
 * that to decide whether it must still kill and reap it.
 */
#include "child.h"

#include "process.h"
#include "spawn_parts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit_test
{

namespace
{

using clock = std::chrono::steady_clock;

clock::time_point after(double seconds)
{
    // Seconds are cut to whole milliseconds: 1.5 gives 1500 ms, and 0.0004 gives 0, a deadline
    // that is already due.
    return clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

int ms_left(clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // Clamped at 0 so a passed deadline gives poll a zero timeout; a negative one would make poll
    // wait forever.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const ChildOptions &opts)
    : terminal_(opts.terminal)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    std::vector<std::string> args = program_argv(argv);
    std::vector<std::string> envs = child_environment(opts.env);
    auto c_argv = c_strings(args);
    auto c_env = c_strings(envs);

    std::optional<Pipe> in, out;
    int child_in = opts.in_fd, child_out = opts.out_fd;
    std::string slave_name;
    if (terminal_) {
        // O_CLOEXEC keeps the master out of the executed program, which opens the slave by name
        // instead.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave_name = ptsname(master);
        // An empty name means one of the three steps failed; ptsname's result is copied at once
        // because it may live in a static buffer.
        if (slave_name.empty()) {
            if (master >= 0)
                close(master);
            throw std::runtime_error("pseudo-terminal");
        }
        in_ = out_fd_ = master;
    } else {
        if (child_in < 0)
            child_in = in.emplace().fd[0];
        if (child_out < 0)
            child_out = out.emplace().fd[1];
    }
    int child_err = opts.err_fd >= 0 ? opts.err_fd : child_out;

    // A child that leaves its input unread must not take the test down with
    // SIGPIPE; the child itself gets the default disposition back.
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        if (terminal_)
            close(out_fd_);
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        // Never outlive the test, even if it is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never come, so the
        // child quits with status 127 instead.
        if (getppid() != parent)
            _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        if (terminal_) {
            // setsid leaves the child without a controlling terminal, which TIOCSCTTY needs before
            // it can make the slave that terminal.
            setsid();
            int slave = open(slave_name.c_str(), O_RDWR);
            if (slave < 0)
                _exit(127);
            ioctl(slave, TIOCSCTTY, 0);
            child_in = child_out = child_err = slave;
        }
        dup2(child_in, 0);
        dup2(child_out, 1);
        dup2(child_err, 2);
        // execve does not search PATH, so argv[0] must be a path; returning from it means the exec
        // failed.
        execve(c_argv[0], c_argv.data(), c_env.data());
        _exit(127);
    }
    // The child's ends of the pipes close with them here.
    if (in)
        in_ = in->take_end(1);
    if (out)
        out_fd_ = out->take_end(0);
}

Child::~Child()
{
    // A status_ below 0 means wait_exit never reaped the child; waiting after the kill, retried on
    // EINTR, leaves no zombie.
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (in_ >= 0 && in_ != out_fd_)
        close(in_);
    if (out_fd_ >= 0)
        close(out_fd_);
}

void Child::write(std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = in_ < 0 ? -1 : ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to child");
        done += static_cast<size_t>(n);
    }
}

void Child::close_input()
{
    // With a terminal the descriptor is shared with the output, so closing it would also end
    // reading; it is left open.
    if (!terminal_ && in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

bool Child::read_some(int timeout_ms)
{
    if (out_fd_ < 0)
        return false;
    pollfd p{out_fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0)
        return false;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n > 0) {
        out_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // End of output (or EIO on a terminal whose other side is gone).
    if (n == 0 || errno != EINTR) {
        if (in_ == out_fd_)
            in_ = -1;
        close(out_fd_);
        out_fd_ = -1;
    }
    return false;
}

bool Child::wait_for(std::string_view needle, double timeout_s, size_t from, size_t *end)
{
    auto deadline = after(timeout_s);
    for (;;) {
        // The search reruns over the tail after every read, so a needle split across two reads is
        // still found.
        size_t at = out_.find(needle, from);
        if (at != std::string::npos) {
            if (end != nullptr)
                *end = at + needle.size();
            return true;
        }
        if (out_fd_ < 0 || ms_left(deadline) == 0)
            return false;
        read_some(ms_left(deadline));
    }
}

void Child::drain(double seconds)
{
    auto deadline = after(seconds);
    while (out_fd_ >= 0 && ms_left(deadline) > 0)
        read_some(ms_left(deadline));
}

void Child::signal(int sig)
{
    if (pid_ > 0 && status_ < 0)
        kill(pid_, sig);
}

int Child::wait_exit(double timeout_s)
{
    if (status_ >= 0)
        return status_;
    auto deadline = after(timeout_s);
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A death by signal maps to 128 plus its number, so SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // The child has exited, but its last output may still sit in the pipe; up to 2 seconds
            // of draining collects it.
            drain(2); // up to the end of its output
            return status_;
        }
        if (ms_left(deadline) == 0)
            return -1;
        // Keep reading so the child never blocks on a full pipe.
        if (!read_some(std::min(ms_left(deadline), 20)))
            usleep(10000);
    }
}

bool wait_gone(int pid, int timeout_ms)
{
    // A pidfd works for processes that are not our children, where waitpid cannot, and becomes
    // readable when the process ends.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    bool ended = poll(&p, 1, timeout_ms) == 1;
    close(fd);
    return ended;
}

} // namespace kit_test
