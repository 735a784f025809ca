#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace
{

volatile sig_atomic_t stop_by = 0;
int wake[2] = {-1, -1};

void note_stop(int signo)
{
    const int saved = errno;
    stop_by = signo;
    if (wake[1] >= 0)
        (void)!write(wake[1], "", 1); // non-blocking: one byte is enough
    errno = saved;
}

} // namespace

void signals_catch()
{
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1;
    // Kept off 0-2, which may be closed and then belong to the output.
    for (int &fd : wake)
        if (fd >= 0 && fd <= STDERR_FILENO) {
            const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = high;
        }
    struct sigaction sa {
    };
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&sa.sa_mask, signo);
    // No SA_RESTART: a blocked read or write returns, and its loop looks.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signo, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal()
{
    return stop_by;
}

std::string stop_signal_name()
{
    return std::string("SIG") + sigabbrev_np(stop_by);
}

int stop_wake_fd()
{
    return wake[0];
}
