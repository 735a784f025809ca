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

std::vector<std::string> plain_replies(const Received &r)
{
    if (r.command == "ATTACH" || r.command == "DETACH")
        return {"OK\n"};
    if (r.command == "PING")
        return {"PONG\n"};
    return {"reply to " + r.command + "\n"};
}

FakeDaemon::FakeDaemon(std::filesystem::path path, Responder responder)
    : path_(std::move(path)), responder_(std::move(responder))
{
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path_.string();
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
    vanish();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void FakeDaemon::vanish()
{
    std::lock_guard lock(mu_);
    if (sock_ < 0)
        return;
    close(sock_);
    sock_ = -1;
    unlink(path_.c_str());
}

void FakeDaemon::serve()
{
    for (;;) {
        int fd;
        {
            std::lock_guard lock(mu_);
            fd = sock_;
        }
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, fd >= 0 ? 2 : 1, 100) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
        if (fd < 0 || fds[1].revents == 0)
            continue;
        char buf[8192];
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                             &from_len);
        if (n < 0)
            continue;
        Received r{std::string(buf, static_cast<size_t>(n)),
                   from_len > sizeof(sa_family_t) ? std::string(from.sun_path) : std::string()};
        {
            std::lock_guard lock(mu_);
            log_.push_back(r);
        }
        cv_.notify_all();
        for (const auto &out : responder_(r))
            send_to(r.sender, out);
    }
}

std::vector<Received> FakeDaemon::received()
{
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<std::string> FakeDaemon::commands()
{
    std::vector<std::string> out;
    for (const auto &r : received())
        out.push_back(r.command);
    return out;
}

bool FakeDaemon::wait_for(size_t n, double timeout_s)
{
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                        [&] { return log_.size() >= n; });
}

bool FakeDaemon::send_to(const std::string &client, const std::string &bytes)
{
    std::lock_guard lock(mu_);
    if (sock_ < 0)
        return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (client.size() >= sizeof to.sun_path)
        return false;
    memcpy(to.sun_path, client.c_str(), client.size() + 1);
    return sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

} // namespace kit_test
