#include "signals.h"

#include <signal.h>

#include <initializer_list>

namespace
{

volatile sig_atomic_t stop_by = 0;

} // namespace

void signals_catch()
{
    struct sigaction sa {
    };
    sa.sa_handler = [](int signo) { stop_by = signo; };
    sigemptyset(&sa.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&sa.sa_mask, signo);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signo, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal()
{
    return stop_by;
}
