#include "ctrl_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int open_counter = 0;

void set_path(sockaddr_un &addr, const char *path)
{
    addr.sun_family = AF_UNIX;
    size_t len = strnlen(path, sizeof addr.sun_path - 1);
    memcpy(addr.sun_path, path, len);
    addr.sun_path[len] = '\0';
}

// Our own path names our process id, so a socket file already there was left
// by an earlier process with the same id that died without closing. It is
// removed only when it is a socket nobody is bound to any more.
bool remove_stale_own_socket(const sockaddr_un &addr)
{
    struct stat st {
    };
    if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int probe = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (probe < 0)
        return false;
    bool dead = connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 &&
                errno == ECONNREFUSED;
    close(probe);
    return dead && unlink(addr.sun_path) == 0;
}

bool bind_own(int sock, const sockaddr_un &addr)
{
    auto *sa = reinterpret_cast<const sockaddr *>(&addr);
    if (bind(sock, sa, sizeof addr) == 0)
        return true;
    if (errno != EADDRINUSE)
        return false;
    int saved = errno;
    if (!remove_stale_own_socket(addr)) {
        errno = saved;
        return false;
    }
    return bind(sock, sa, sizeof addr) == 0;
}

// Runs its clean-up at scope exit unless dismissed.
template <typename F> struct scope_guard {
    F run;
    bool dismissed = false;
    ~scope_guard()
    {
        if (!dismissed)
            run();
    }
};
// Spelled out for compilers without class template argument deduction for
// aggregates (clang before 17, which builds the fuzz targets).
template <typename F> scope_guard(F) -> scope_guard<F>;

// Monotonic milliseconds; clock_gettime is safe in a signal handler.
long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

int wait_fd_ms(int fd, int ms)
{
    // poll rather than select: an inherited crowd of descriptors can push ours
    // past what an fd_set holds.
    pollfd p{fd, POLLIN, 0};
    // A signal that does not end the program (an alarm, a resize) leaves the
    // wait to its end.
    const long end = now_ms() + ms;
    int res;
    while ((res = poll(&p, 1, static_cast<int>(std::max(0L, end - now_ms())))) < 0 &&
           errno == EINTR) {
    }
    if (res <= 0)
        return res;
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

int attach_or_detach(orv_ctrl *ctrl, const char *word)
{
    char reply[10];
    size_t len = sizeof reply;
    int ret = orv_ctrl_request(ctrl, word, strlen(word), reply, &len, nullptr);
    if (ret < 0)
        return ret;
    return len == 3 && memcmp(reply, "OK\n", 3) == 0 ? 0 : -1;
}

} // namespace

orv_ctrl *orv_ctrl_open(const char *path)
{
    auto *ctrl = static_cast<orv_ctrl *>(calloc(1, sizeof(orv_ctrl)));
    if (ctrl == nullptr)
        return nullptr;
    bool bound = false;
    // Whichever step fails, nothing is left open or on disk, and errno still
    // names that step's failure.
    scope_guard cleanup{[&] {
        int saved = errno;
        if (ctrl->sock >= 0)
            close(ctrl->sock);
        if (bound)
            unlink(ctrl->own_addr.sun_path);
        free(ctrl);
        errno = saved;
    }};

    ctrl->sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (ctrl->sock < 0)
        return nullptr;
    // The action file must not inherit the connection. (fcntl rather than
    // SOCK_CLOEXEC, which the board's 2.6 kernel does not know.)
    fcntl(ctrl->sock, F_SETFD, FD_CLOEXEC);

    char own[sizeof ctrl->own_addr.sun_path];
    snprintf(own, sizeof own, "/tmp/orv_ctrl_%d-%d", static_cast<int>(getpid()), open_counter);
    open_counter++;
    set_path(ctrl->own_addr, own);
    if (!bind_own(ctrl->sock, ctrl->own_addr))
        return nullptr;
    bound = true;

    set_path(ctrl->peer_addr, path);
    if (connect(ctrl->sock, reinterpret_cast<sockaddr *>(&ctrl->peer_addr),
                sizeof ctrl->peer_addr) != 0)
        return nullptr;
    cleanup.dismissed = true;
    return ctrl;
}

void orv_ctrl_close(orv_ctrl *ctrl)
{
    unlink(ctrl->own_addr.sun_path);
    close(ctrl->sock);
    free(ctrl);
}

int orv_ctrl_request(orv_ctrl *ctrl, const char *text, size_t text_len, char *reply,
                     size_t *reply_len, orv_ctrl_msg_cb cb)
{
    if (orv_ctrl_send(ctrl, text, text_len) != 0)
        return -1;
    // The limit counts from the send: a daemon that keeps sending events
    // while it leaves the request unanswered must not hold us for ever.
    long deadline = now_ms() + orv_ctrl_timeout_sec * 1000L;
    for (;;) {
        long left = deadline - now_ms();
        if (left <= 0 || wait_fd_ms(ctrl->sock, static_cast<int>(left)) != 1)
            return -2;
        ssize_t res = recv(ctrl->sock, reply, *reply_len, 0);
        if (res < 0)
            return static_cast<int>(res);
        auto len = static_cast<size_t>(res);
        if (len > 0 && reply[0] == '<') {
            if (cb != nullptr) {
                if (len == *reply_len)
                    len--;
                reply[len] = '\0';
                cb(reply, len);
            }
            continue;
        }
        *reply_len = len;
        return 0;
    }
}

int orv_ctrl_send(orv_ctrl *ctrl, const char *text, size_t text_len)
{
    return send(ctrl->sock, text, text_len, 0) < 0 ? -1 : 0;
}

int orv_ctrl_attach(orv_ctrl *ctrl)
{
    return attach_or_detach(ctrl, "ATTACH");
}

int orv_ctrl_detach(orv_ctrl *ctrl)
{
    return attach_or_detach(ctrl, "DETACH");
}

int orv_ctrl_recv(orv_ctrl *ctrl, char *reply, size_t *reply_len)
{
    ssize_t res = recv(ctrl->sock, reply, *reply_len, 0);
    if (res < 0)
        return static_cast<int>(res);
    *reply_len = static_cast<size_t>(res);
    return 0;
}

int orv_ctrl_pending(orv_ctrl *ctrl)
{
    return orv_ctrl_wait_fd(ctrl->sock, 0) == 1 ? 1 : 0;
}

int orv_ctrl_wait_fd(int fd, int sec)
{
    return wait_fd_ms(fd, sec * 1000);
}

int orv_ctrl_get_fd(orv_ctrl *ctrl)
{
    return ctrl->sock;
}
