/*
 * Runs a datagram server on a thread of its own. The constructor binds the socket and creates a
 * stop pipe before starting serve, which polls both. Each datagram is logged under the mutex
 * before its reply is sent. The destructor signals the pipe and joins the thread before closing
 * the socket and removing its file, so the thread never uses a closed descriptor.
 */
#include "fake_daemon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kit_test
{

namespace
{

// Picks the reply by exact, case-sensitive match on the whole command.
std::string answer(const std::string &command)
{
    if (command == "ATTACH" || command == "DETACH")
        return "OK\n";
    if (command == "PING")
        return "PONG\n";
    return "reply to " + command + "\n";
}

} // namespace

FakeDaemon::FakeDaemon(std::filesystem::path path) : path_(std::move(path))
{
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path_.string();
    // A path as long as sun_path leaves no room for the terminating NUL, so it is refused.
    if (sock_ < 0 || p.size() >= sizeof addr.sun_path)
        throw std::runtime_error("fake daemon: bad socket or path " + p);
    memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (bind(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("fake daemon: bind " + p + ": " + strerror(errno));
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("fake daemon: pipe");
    thread_ = std::thread([this] { serve(); });
}

FakeDaemon::~FakeDaemon()
{
    char c = 0;
    (void)!write(stop_pipe_[1], &c, 1);
    thread_.join();
    close(sock_);
    unlink(path_.c_str());
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void FakeDaemon::serve()
{
    for (;;) {
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {sock_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Any event on the stop pipe, including a hang-up, ends the loop.
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents == 0)
            continue;
        char buf[8192];
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        // Non-blocking, so a wake-up with no datagram cannot hold the thread where the stop pipe
        // can't reach it.
        ssize_t n = recvfrom(sock_, buf, sizeof buf, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0)
            continue;
        std::string command(buf, static_cast<size_t>(n));
        {
            std::lock_guard lock(mu_);
            log_.push_back(command);
        }
        // An unbound sender's address holds only the family field, so there is nowhere to send a
        // reply.
        if (from_len > sizeof(sa_family_t)) {
            const std::string reply = answer(command);
            (void)!sendto(sock_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                          from_len);
        }
    }
}

std::vector<std::string> FakeDaemon::commands()
{
    // Returns a copy taken under the lock, so the caller can inspect it while the thread keeps
    // logging.
    std::lock_guard lock(mu_);
    return log_;
}

} // namespace kit_test
