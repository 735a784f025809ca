#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::optional<Input> input_open(const std::string &path, std::string &error)
{
    Input in;
    in.name = path == "-" ? "standard input" : path;
    in.fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    while ((n = read(in.fd, &byte, 1)) < 0 && errno == EINTR) {
    }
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
        return out;
    }
    out.name = out.path = path;
    out.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return out;
}

bool output_write(Output &out, std::span<const uint8_t> bytes, std::string &error)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(out.fd, bytes.data() + at, bytes.size() - at);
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
    if ((!completed || !ok) && !out.path.empty())
        unlink(out.path.c_str());
    return ok;
}
