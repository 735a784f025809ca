#include "job_control.h"

#include <cstdio>
#include <ctime>
#include <readline/readline.h>
#include <unistd.h>

namespace
{

constexpr int watched_signals[] = {SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGALRM};

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t stop_signal = 0; // the stop signal that came, else 0
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t alarmed = 0;

sigset_t job_wait_mask;

void on_job_signal(int sig)
{
    switch (sig) {
    case SIGWINCH:
        resized = 1;
        break;
    case SIGCONT:
        continued = 1;
        break;
    case SIGALRM:
        alarmed = 1;
        break;
    default:
        stop_signal = sig;
        break;
    }
}

// A signal that whoever started us ignores stays ignored, as the line
// editor's own handlers leave it.
void install(int sig)
{
    struct sigaction old {
    };
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {
    };
    sa.sa_handler = on_job_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

sigset_t only(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

// Stops the process as sig's default action does and returns after the
// continue, whose SIGCONT it takes. False when the kernel let the process
// run on, as it does for a process group that no job-control shell watches.
bool stop_as(int sig)
{
    struct sigaction dfl {
    }, own{};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &own);
    sigset_t set = only(sig);
    // A stop signal sent now also drops a SIGCONT still pending, so one
    // pending afterwards is the continue.
    kill(getpid(), sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sigaction(sig, &own, nullptr);
    set = only(SIGCONT);
    timespec none{};
    return sigtimedwait(&set, nullptr, &none) == SIGCONT;
}

bool in_background()
{
    pid_t fg = tcgetpgrp(STDIN_FILENO);
    return fg > 0 && fg != getpgrp();
}

// After a continue. Continued in the background (`bg`), the shell stops as a
// read of the terminal would make it; once in the foreground the terminal
// gets the line editor's mode again, whatever was set on it meanwhile, and
// the prompt and the typed text are drawn on the line the job-control
// shell left the cursor on.
void take_terminal_back()
{
    while (in_background() && stop_as(SIGTTIN)) {
    }
    if (rl_deprep_term_function != nullptr)
        (*rl_deprep_term_function)();
    rl_reset_after_signal();
    rl_reset_screen_size();
    fputc('\r', rl_outstream);
    rl_forced_update_display();
}

// The terminal as the shell found it before the stop: the cursor past the
// typed text (what the job-control shell prints then covers none of it), the
// line editor's mode undone.
void stop_at_prompt(int sig)
{
    int point = rl_point;
    rl_point = rl_end;
    rl_redisplay();
    rl_point = point;
    rl_echo_signal_char(sig);
    rl_cleanup_after_signal();
    fflush(rl_outstream);
    stop_as(sig);
    take_terminal_back();
}

} // namespace

void handle_alarm()
{
    install(SIGALRM);
}

const sigset_t *watch_job_signals(const sigset_t *wait_mask)
{
    // Acted on here, after the wait, never inside the line editor.
    rl_catch_sigwinch = 0;
    sigset_t set;
    sigemptyset(&set);
    job_wait_mask = *wait_mask;
    for (int sig : watched_signals) {
        install(sig);
        sigaddset(&set, sig);
        sigdelset(&job_wait_mask, sig);
    }
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return &job_wait_mask;
}

bool act_on_job_signals()
{
    if (int sig = stop_signal) {
        stop_signal = 0;
        stop_at_prompt(sig);
        continued = 0;
    }
    if (continued) {
        continued = 0;
        take_terminal_back();
    }
    if (resized) {
        resized = 0;
        rl_resize_terminal();
    }
    bool alarm = alarmed != 0;
    alarmed = 0;
    return alarm;
}
