/*
 * Starts a program with a given argv and extra environment, wired to the parent either by two
 * pipes or by one pseudo-terminal, and gathers everything it prints into a single buffer. write
 * feeds input and close_input ends it. read_some, wait_for and drain poll the output descriptor
 * and append to that buffer, and wait_exit reaps the child with a deadline while still reading. In
 * terminal mode the input and output descriptors are the same master, so closing keeps them in
 * step. The destructor kills and reaps a child that has not been waited for.
 */
#include "child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kit_test
{

namespace
{

using clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at 0 so poll never gets a negative timeout and
// blocks.
int ms_left(clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             bool terminal)
    : terminal_(terminal)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    std::vector<std::string> envs;
    // An inherited entry is dropped when env sets the same name, and env is appended after, so
    // given entries win; with env {"HOME=/x"}, the inherited HOME is dropped.
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto &x : env)
            overridden = overridden || x.substr(0, x.find('=')) == name;
        if (!overridden)
            envs.push_back(entry);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> c_env, c_argv;
    for (auto &e : envs)
        c_env.push_back(e.data());
    c_env.push_back(nullptr);
    // A mutable copy, because execve needs char pointers and argv is const; the copies outlive the
    // fork.
    std::vector<std::string> args = argv;
    for (auto &a : args)
        c_argv.push_back(a.data());
    c_argv.push_back(nullptr);

    int child_in = -1, child_out = -1;
    std::string slave_name;
    if (terminal) {
        // O_NOCTTY keeps the test process from taking this terminal as its own controlling
        // terminal.
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("pseudo-terminal");
        slave_name = ptsname(master);
        in_ = out_fd_ = master;
    } else {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        child_in = in[0];
        in_ = in[1];
        out_fd_ = out[0];
        child_out = out[1];
    }

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (terminal) {
            // A new session has no controlling terminal, so opening the slave and calling
            // TIOCSCTTY makes it the child's.
            setsid();
            int slave = open(slave_name.c_str(), O_RDWR);
            if (slave < 0)
                _exit(127);
            ioctl(slave, TIOCSCTTY, 0);
            child_in = child_out = slave;
        }
        // dup2 clears close-on-exec on the new descriptor, so only 0, 1 and 2 reach the program
        // and stderr shares stdout.
        dup2(child_in, 0);
        dup2(child_out, 1);
        dup2(child_out, 2);
        // execve searches no PATH, so argv[0] must be a path; if the open or the exec fails,
        // wait_exit sees 127.
        execve(c_argv[0], c_argv.data(), c_env.data());
        _exit(127);
    }
    // The parent closes its copies of the child's ends, so the read end reports end of file once
    // the child's writers are gone.
    if (!terminal) {
        close(child_in);
        close(child_out);
    }
}

Child::~Child()
{
    // Unless wait_exit has already recorded a status, the child is killed and reaped, retrying on
    // EINTR.
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    // In terminal mode in_ is the master that out_fd_ also holds, so it is closed only once.
    if (in_ >= 0 && in_ != out_fd_)
        close(in_);
    if (out_fd_ >= 0)
        close(out_fd_);
}

void Child::write(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Loops over partial writes and retries EINTR; any other failure throws.
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("write to child");
        done += static_cast<size_t>(n);
    }
}

void Child::close_input()
{
    // A terminal's master also carries output, so only a pipe is closed, which gives the child end
    // of file.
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
        // Clearing in_ as well stops write and the destructor from using the shared descriptor
        // after it is closed.
        if (in_ == out_fd_)
            in_ = -1;
        close(out_fd_);
        out_fd_ = -1;
    }
    return false;
}

// The buffer is searched before any read, so text already gathered is found even with a zero
// timeout. *end is the index just past the match and serves as from for the next call: for output
// "ab>cd>" and needle ">", from 0 gives end 3, and from 3 finds the second one.
bool Child::wait_for(const std::string &needle, double timeout_s, size_t from, size_t *end)
{
    auto deadline = clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
    for (;;) {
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
    auto deadline = clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (out_fd_ >= 0 && ms_left(deadline) > 0)
        read_some(ms_left(deadline));
}

// A status is cached once reaped: the exit code, or 128 plus the signal, so SIGKILL gives 137. A
// timeout returns -1 and leaves the child running.
int Child::wait_exit(double timeout_s)
{
    if (status_ >= 0)
        return status_;
    auto deadline = clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
    // Each round polls waitpid without blocking and then reads for at most 20 ms; when read_some
    // returns false at once, as after end of output, a 10 ms sleep keeps the loop from spinning.
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // Output written just before the exit may still be buffered, so it is read for a short
            // while.
            drain(0.2);
            return status_;
        }
        if (ms_left(deadline) == 0)
            return -1;
        // Keep reading so the child never blocks on a full pipe.
        if (!read_some(std::min(ms_left(deadline), 20)))
            usleep(10000);
    }
}

} // namespace kit_test
