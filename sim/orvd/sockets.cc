/*
 * Runs non-blocking Unix datagram control sockets: binding them (taking over a stale socket file),
 * receiving requests, and sending replies and events without waiting on a slow client. Every send
 * goes through send_now_or_queue. It tries at once only when nothing waits for that client, and
 * otherwise appends to the shared outbox, which flush_outbox retries in order. Events can be held
 * while a command runs and released afterwards. Each event for an interface socket is also copied
 * to the global socket's clients. The outbox and the held list keep raw CtrlSocket pointers, so
 * close_ctrl_socket purges both before the socket closes.
 */
#include "sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One datagram waiting to be sent. sock points at the socket to send from, so entries for a socket
// are erased when it closes.
struct Outgoing {
    CtrlSocket *sock;
    PeerAddr to;
    std::string bytes;
};

// Datagrams a client could not take yet. A client this far behind is not
// reading at all, and is dropped.
size_t max_queued_per_client = 512;

std::deque<Outgoing> outbox;

struct HeldEvent {
    CtrlSocket *sock;
    std::string bytes;
};
// While holding is true, send_event appends to held instead of delivering. release_events then
// sends the held events in their order.
bool holding = false;
std::vector<HeldEvent> held;

// Linear scan of the whole outbox, so each send costs time in proportion to everything queued for
// all clients.
size_t queued_for(const CtrlSocket &sock, const PeerAddr &to)
{
    size_t n = 0;
    for (const auto &o : outbox)
        if (o.sock == &sock && same_peer(o.to, to))
            ++n;
    return n;
}

void forget_client(CtrlSocket &sock, const PeerAddr &to)
{
    std::erase_if(outbox,
                  [&](const Outgoing &o) { return o.sock == &sock && same_peer(o.to, to); });
    std::erase_if(sock.attached, [&](const PeerAddr &p) { return same_peer(p, to); });
}

// sendto errors taken to mean the peer's socket no longer exists. Such a client is forgotten
// rather than retried.
bool client_gone(int err)
{
    return err == ENOENT || err == ECONNREFUSED || err == ENOTCONN || err == EPERM;
}

// One attempt. Returns 1 when sent or given up, 0 when the client's queue is
// full and the datagram should wait.
int try_send(CtrlSocket &sock, const PeerAddr &to, std::string_view bytes)
{
    // A sendto that returns 0 or more counts as sent. Any error other than EINTR or EAGAIN also
    // returns 1, so that datagram is dropped instead of queued.
    for (;;) {
        ssize_t n = sendto(sock.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr *>(&to.addr), to.len);
        if (n >= 0)
            return 1;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (client_gone(errno))
            forget_client(sock, to);
        return 1;
    }
}

void send_now_or_queue(CtrlSocket &sock, const PeerAddr &to, std::string_view bytes)
{
    size_t waiting = queued_for(sock, to);
    // The datagram is sent directly only when nothing already waits for this client, so a new
    // datagram never overtakes queued ones. If the socket is full, the datagram is queued unless
    // the client has reached the limit. For example, with the limit at 512 and 512 already
    // waiting, the client is dropped and its queued datagrams are erased.
    if (waiting == 0 && try_send(sock, to, bytes))
        return;
    if (waiting >= max_queued_per_client) {
        forget_client(sock, to);
        return;
    }
    outbox.push_back({&sock, to, std::string(bytes)});
}

void send_to_attached(CtrlSocket &sock, const std::string &bytes)
{
    // Copy: a failed send drops the client from the list being walked.
    std::vector<PeerAddr> to = sock.attached;
    for (const auto &p : to)
        send_now_or_queue(sock, p, bytes);
}

void deliver_event(CtrlSocket &sock, const std::string &bytes)
{
    if (sock.fd < 0)
        return;
    send_to_attached(sock, bytes);
    // Interface events also go to the global socket's clients. The pointer check keeps an event
    // sent on the global socket itself from reaching those clients twice.
    if (g_global && &sock != g_global.get() && g_global->fd >= 0)
        send_to_attached(*g_global, bytes);
}

int bind_at(int fd, const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The terminating NUL is copied as well. This relies on path.size() being below sizeof
    // sun_path, which open_ctrl_socket checks before either helper runs.
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

// True if a live socket answers at path.
bool someone_listens(const std::string &path)
{
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int rc = connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int err = errno;
    close(probe);
    // Only ECONNREFUSED counts as "nobody there". Any other connect failure is treated as a live
    // socket, so its file is kept.
    return rc == 0 || err != ECONNREFUSED;
}

} // namespace

std::unique_ptr<CtrlSocket> g_global;

std::string event_bytes(std::string_view text)
{
    // For example, "CONNECTED" goes out as "<2>CONNECTED", while "<3>X" is sent unchanged.
    return text.starts_with("<") ? std::string(text) : "<2>" + std::string(text);
}

bool same_peer(const PeerAddr &a, const PeerAddr &b)
{
    // Only the first len bytes are compared, and addresses of different length never match.
    return a.len == b.len && std::memcmp(&a.addr, &b.addr, a.len) == 0;
}

int open_ctrl_socket(CtrlSocket &sock)
{
    const std::string &path = sock.path;
    // The path must fit in sun_path together with its terminating NUL.
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "orvd-sim: socket path '%s' is empty or too long\n", path.c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::fprintf(stderr, "orvd-sim: socket: %s\n", std::strerror(errno));
        return -1;
    }
    int rc = bind_at(fd, path);
    // The file is unlinked and bound again only when it is a socket that nobody answers on.
    // Otherwise errno is set back to EADDRINUSE, because lstat or the probe may have changed it,
    // so the message below reports the bind failure.
    if (rc != 0 && errno == EADDRINUSE) {
        struct stat st {
        };
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !someone_listens(path)) {
            unlink(path.c_str());
            rc = bind_at(fd, path);
        } else {
            errno = EADDRINUSE;
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "orvd-sim: bind %s: %s\n", path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    sock.fd = fd;
    return 0;
}

void close_ctrl_socket(CtrlSocket &sock)
{
    if (sock.fd < 0)
        return;
    // Queued and held entries point at sock, so they are removed before the descriptor closes.
    std::erase_if(outbox, [&](const Outgoing &o) { return o.sock == &sock; });
    std::erase_if(held, [&](const HeldEvent &h) { return h.sock == &sock; });
    close(sock.fd);
    unlink(sock.path.c_str());
    sock.fd = -1;
    sock.attached.clear();
}

bool receive_datagram(const CtrlSocket &sock, Received &got)
{
    // The buffer is static and shared, so got.bytes points into it and is overwritten by the next
    // receive on any socket. With MSG_TRUNC, recvfrom on Linux returns the datagram's real length.
    // For example, a 5000-byte datagram gives full_len 5000 and bytes of 4096.
    static char buf[max_command_len];
    ssize_t n;
    do {
        // recvfrom overwrites the address length, so it is reset before every attempt.
        got.from.len = sizeof got.from.addr;
        n = recvfrom(sock.fd, buf, sizeof buf, MSG_TRUNC,
                     reinterpret_cast<sockaddr *>(&got.from.addr), &got.from.len);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false; // EAGAIN: all read
    got.full_len = static_cast<size_t>(n);
    got.bytes = std::string_view(buf, std::min(got.full_len, sizeof buf));
    return true;
}

void send_datagram(CtrlSocket &sock, const PeerAddr &to, std::string_view bytes)
{
    // An unbound sender has no address to answer to.
    if (sock.fd < 0 || to.len <= offsetof(sockaddr_un, sun_path))
        return;
    send_now_or_queue(sock, to, bytes);
}

void send_event(CtrlSocket &sock, std::string_view text)
{
    std::string bytes = event_bytes(text);
    if (holding)
        held.push_back({&sock, std::move(bytes)});
    else
        deliver_event(sock, bytes);
}

void send_event_here(CtrlSocket &sock, std::string_view text)
{
    if (sock.fd < 0)
        return;
    send_to_attached(sock, event_bytes(text));
}

void hold_events()
{
    holding = true;
}

void release_events()
{
    holding = false;
    std::vector<HeldEvent> now;
    now.swap(held);
    // The swap leaves held empty for the next command. The saved events are then delivered in the
    // order they were held.
    for (const auto &h : now)
        deliver_event(*h.sock, h.bytes);
}

void attach_client(CtrlSocket &sock, const PeerAddr &who)
{
    // Detaching first keeps each address in the list at most once.
    detach_client(sock, who);
    sock.attached.push_back(who);
}

bool detach_client(CtrlSocket &sock, const PeerAddr &who)
{
    return std::erase_if(sock.attached, [&](const PeerAddr &p) { return same_peer(p, who); }) > 0;
}

void flush_outbox()
{
    std::deque<Outgoing> pending;
    // The swap empties outbox. Whatever still cannot be sent is pushed back in its original order.
    pending.swap(outbox);
    // Once a client's datagram has to wait, everything behind it for that
    // client waits too.
    std::vector<std::pair<CtrlSocket *, PeerAddr>> blocked;
    auto is_blocked = [&](const Outgoing &o) {
        for (const auto &[sock, to] : blocked)
            if (sock == o.sock && same_peer(to, o.to))
                return true;
        return false;
    };
    while (!pending.empty()) {
        Outgoing o = std::move(pending.front());
        pending.pop_front();
        // Once a client is blocked, its later datagrams are not even tried. That way none can
        // overtake the one that is waiting.
        if (is_blocked(o) || !try_send(*o.sock, o.to, o.bytes)) {
            blocked.emplace_back(o.sock, o.to);
            outbox.push_back(std::move(o));
        }
    }
}

bool outbox_waiting()
{
    return !outbox.empty();
}

void set_client_queue_limit(size_t limit)
{
    max_queued_per_client = limit;
}

size_t attached_count(const CtrlSocket &sock)
{
    return sock.attached.size();
}
