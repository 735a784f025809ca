#include "end_signals.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

volatile sig_atomic_t end_signal = 0;

namespace
{

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t deferred = 0;
sigset_t unblocked_mask;

// What a handler needs to end the program: plain copies, published to it
// through signal fences, never the client state that the main flow changes.
volatile sig_atomic_t end_sock = -1;
volatile sig_atomic_t end_attached = 0;
char end_sock_path[sizeof(sockaddr_un::sun_path)];
char end_pid_path[4096];
volatile sig_atomic_t end_pid_known = 0;

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : handled_signals)
        sigaddset(&set, sig);
    return set;
}

// DETACH on a copy of the connection that holds only its socket (all that
// sending and receiving use). The answer only ends the wait: events before it
// are skipped, and a silent daemon gets the usual time.
void detach_in_handler(int sock)
{
    orv_ctrl copy{};
    copy.sock = sock;
    orv_ctrl_detach(&copy);
}

void on_end_signal(int sig)
{
    if (deferred) {
        end_signal = sig;
        return;
    }
    std::atomic_signal_fence(std::memory_order_acquire);
    int sock = end_sock;
    if (sock >= 0) {
        if (end_attached)
            detach_in_handler(sock);
        unlink(end_sock_path);
        close(sock);
    }
    if (end_pid_known)
        unlink(end_pid_path);
    _exit(0);
}

} // namespace

void install_end_handlers()
{
    struct sigaction sa {
    };
    sa.sa_handler = on_end_signal;
    sa.sa_mask = handled_set();
    for (int sig : handled_signals) {
        struct sigaction old {
        };
        if (sig == SIGHUP && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void note_connection_for_end(const orv_ctrl *ctrl, int attached)
{
    end_sock = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (ctrl == nullptr)
        return;
    memcpy(end_sock_path, ctrl->own_addr.sun_path, sizeof end_sock_path);
    end_attached = attached;
    std::atomic_signal_fence(std::memory_order_release);
    end_sock = ctrl->sock;
}

void note_own_pid_file(const char *path)
{
    end_pid_known = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path == nullptr || strlen(path) >= sizeof end_pid_path)
        return;
    strcpy(end_pid_path, path);
    std::atomic_signal_fence(std::memory_order_release);
    end_pid_known = 1;
}

const sigset_t *defer_end_signals()
{
    sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, &unblocked_mask);
    for (int sig : handled_signals)
        sigdelset(&unblocked_mask, sig);
    deferred = 1;
    return &unblocked_mask;
}

void take_pending_end_signal()
{
    if (!deferred)
        return;
    sigset_t held;
    sigprocmask(SIG_SETMASK, &unblocked_mask, &held);
    sigprocmask(SIG_SETMASK, &held, nullptr);
}

void block_end_signals()
{
    sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}
