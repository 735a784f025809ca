// The shell among the signals of its terminal and job-control shell: a new
// window size, a stop (Ctrl-Z, or a stop signal from outside) and the
// continue after it. And SIGALRM in every mode, which ends no mode. The
// handlers only set flags; the shell acts on them between its waits, where
// the line editor may be called.
#pragma once

#include <csignal>

// Every mode: SIGALRM (whose default is to end the program) is handled.
void handle_alarm();

// The shell, once the line editor is set up: installs the handlers of the
// terminal's signals and keeps them, SIGALRM with them, blocked except
// inside a wait given the returned mask: wait_mask with them unblocked.
const sigset_t *watch_job_signals(const sigset_t *wait_mask);

// After each wait, while the line editor's line handler is installed: takes
// a new window size; on a stop leaves the terminal as the shell found it,
// stops, and after the continue prepares it again and redraws the prompt
// and the typed text. True when an alarm came: the caller runs its
// keep-alive early.
bool act_on_job_signals();
