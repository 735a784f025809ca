#include "streams.h"

#include "signals.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{

// Whether a stop was asked; says so in @error, naming what it waited for.
bool stopped(const char *doing, const std::string &name, std::string &error)
{
    if (!stop_signal())
        return false;
    error = "stopped by " + stop_signal_name() + " while " + doing + " " + name;
    return true;
}

// Waits until @fd is ready for @events or a stop is asked (false). Once it
// is ready, a read or a write of at most PIPE_BUF bytes does not wait, so
// no stop can come too late to be seen.
bool ready(int fd, short events, const char *doing, const std::string &name, std::string &error)
{
    pollfd fds[2] = {{fd, events, 0}, {stop_wake_fd(), POLLIN, 0}};
    while (!stopped(doing, name, error)) {
        const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (n > 0 && fds[1].revents == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true; // the call itself then says what is wrong
    }
    return false;
}

// open(), taken back by a stop while it waits (a FIFO without its other end).
// A stop in the moment between the look and the call is seen only at the
// next signal: an open cannot be waited for as a read can.
int open_stoppable(const std::string &path, int flags, const char *doing, const std::string &name,
                   std::string &error)
{
    for (;;) {
        const int fd = open(path.c_str(), flags, 0644);
        if (fd >= 0 || errno != EINTR)
            return fd;
        if (stopped(doing, name, error))
            return -2;
    }
}

} // namespace

std::optional<Input> input_open(const std::string &path, std::string &error)
{
    Input in;
    in.name = path == "-" ? "standard input" : path;
    in.fd = path == "-" ? STDIN_FILENO
                        : open_stoppable(path, O_RDONLY | O_CLOEXEC, "opening", in.name, error);
    if (in.fd == -2)
        return std::nullopt;
    struct stat st {
    };
    if (in.fd < 0 || fstat(in.fd, &st) != 0) {
        error = in.name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        error = in.name + ": " + std::strerror(EISDIR);
        input_close(in);
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode))
        in.size = uint64_t(st.st_size);
    return in;
}

bool input_read(Input &in, std::span<uint8_t> bytes, std::string &error)
{
    size_t at = 0;
    while (at < bytes.size()) {
        if (!in.size && !ready(in.fd, POLLIN, "reading", in.name, error))
            return false;
        const ssize_t n = read(in.fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = in.name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            error = in.name + " ended after " + std::to_string(in.consumed + at) + " bytes";
            return false;
        }
        at += size_t(n);
    }
    in.consumed += at;
    return true;
}

bool input_has_more(Input &in)
{
    uint8_t byte;
    ssize_t n;
    std::string error;
    do {
        if (!in.size && !ready(in.fd, POLLIN, "reading", in.name, error))
            return false;
    } while ((n = read(in.fd, &byte, 1)) < 0 && errno == EINTR);
    return n > 0;
}

void input_close(Input &in)
{
    if (in.fd > STDERR_FILENO)
        close(in.fd);
    in.fd = -1;
}

std::optional<Output> output_open(const std::string &path, std::string &error)
{
    Output out;
    if (path == "-") {
        out.fd = STDOUT_FILENO;
        out.name = "standard output";
        struct stat st {
        };
        out.stream = fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode);
        return out;
    }
    out.name = path;
    constexpr int flags = O_WRONLY | O_CLOEXEC;
    // Made here, or there already (a file, device, FIFO or link), which a
    // failure then leaves as it is. A name removed between the two opens is
    // tried again; a dangling link, which both refuse, is followed at last to
    // make its file.
    for (int tries = 0; tries < 2 && out.fd == -1; ++tries) {
        out.fd = open_stoppable(path, flags | O_CREAT | O_EXCL, "opening", path, error);
        out.created = out.fd >= 0;
        if (out.fd == -1 && errno == EEXIST)
            out.fd = open_stoppable(path, flags | O_TRUNC, "opening", path, error);
        if (out.fd == -1 && errno != ENOENT)
            break;
    }
    if (out.fd == -1 && errno == ENOENT)
        out.fd = open_stoppable(path, flags | O_CREAT | O_TRUNC, "opening", path, error);
    if (out.fd == -2)
        return std::nullopt;
    struct stat st {
    };
    if (out.fd < 0 || fstat(out.fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        if (out.fd >= 0)
            close(out.fd);
        return std::nullopt;
    }
    out.file = {st.st_dev, st.st_ino};
    out.stream = !S_ISREG(st.st_mode);
    return out;
}

bool output_write(Output &out, std::span<const uint8_t> bytes, std::string &error)
{
    size_t at = 0;
    // A write to a pipe or terminal no larger than what a ready one takes
    // never waits.
    const bool stream = out.stream;
    while (at < bytes.size()) {
        if (stream && !ready(out.fd, POLLOUT, "writing to", out.name, error))
            return false;
        const size_t most =
            stream ? std::min<size_t>(PIPE_BUF, bytes.size() - at) : bytes.size() - at;
        const ssize_t n = write(out.fd, bytes.data() + at, most);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = out.name + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        at += size_t(n);
    }
    return true;
}

bool output_close(Output &out, bool completed, std::string &error)
{
    bool ok = true;
    if (out.fd > STDERR_FILENO && close(out.fd) != 0) {
        error = out.name + ": " + std::strerror(errno);
        ok = false;
    }
    out.fd = -1;
    struct stat st {
    };
    // Only while the name is still the file made for this run.
    if ((!completed || !ok) && out.created && lstat(out.name.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && std::pair{st.st_dev, st.st_ino} == out.file)
        unlink(out.name.c_str());
    return ok;
}
