/*
 * A datagram client on a Unix socket for control-channel tests. open_client binds it to its own
 * path and connects it to the daemon's, send_bytes and receive move single datagrams, and request
 * pairs a send with the first reply, setting aside datagrams that begin with "<" in events.
 * Because the socket is bound to a file, close_client, which the destructor also runs, removes
 * that file as well as closing the descriptor.
 */
#include "ctrl_test_client.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kit_test
{

namespace
{

sockaddr_un unix_addr(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy stops one byte short of sun_path's size and the zeroed struct supplies the
    // terminator; longer paths are truncated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

} // namespace

bool open_client(TestClient &c, const std::string &own_path, const std::string &daemon_path)
{
    c.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0)
        return false;
    sockaddr_un own = unix_addr(own_path), peer = unix_addr(daemon_path);
    // errno is saved across close so the caller sees the bind failure, not anything close set.
    if (bind(c.fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) {
        int e = errno;
        close(c.fd);
        c.fd = -1;
        errno = e;
        return false;
    }
    // own_path is recorded only after bind succeeds, so close_client never unlinks a path this
    // client did not bind.
    c.own_path = own_path;
    if (connect(c.fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        int e = errno;
        close_client(c);
        errno = e;
        return false;
    }
    return true;
}

void close_client(TestClient &c)
{
    if (c.fd >= 0)
        close(c.fd);
    if (!c.own_path.empty())
        unlink(c.own_path.c_str());
    c.fd = -1;
    c.own_path.clear();
}

TestClient::~TestClient()
{
    close_client(*this);
}

bool send_bytes(TestClient &c, std::string_view bytes)
{
    return send(c.fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::string> receive(TestClient &c, std::chrono::milliseconds timeout)
{
    pollfd p{c.fd, POLLIN, 0};
    int rc;
    do
        rc = poll(&p, 1, static_cast<int>(timeout.count()));
    while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return std::nullopt;
    // A 64 KiB buffer holds one datagram; recv discards whatever part of a longer datagram does
    // not fit.
    std::string buf(65536, '\0');
    ssize_t n = recv(c.fd, buf.data(), buf.size(), 0);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

std::optional<std::string> request(TestClient &c, std::string_view cmd,
                                   std::chrono::milliseconds timeout)
{
    if (!send_bytes(c, cmd))
        return std::nullopt;
    for (;;) {
        auto d = receive(c, timeout);
        // Each receive gets the full timeout afresh, so every event that arrives extends the total
        // wait.
        if (!d || !d->starts_with("<"))
            return d;
        c.events.push_back(*d);
    }
}

} // namespace kit_test
