// How orvctl ends on SIGINT, SIGTERM and SIGHUP: after a DETACH when
// attached, with its own socket file and the pid file it wrote removed, and
// with status 0.
#pragma once

#include "ctrl_link.h"

#include <csignal>

// The signal that asked for the end while ends are deferred, else 0.
extern volatile sig_atomic_t end_signal;

// Installs the handlers; a SIGHUP that whoever started us ignores stays
// ignored. Until defer_end_signals, a handler ends the program itself, with
// async-signal-safe calls only, from what the note_ calls recorded.
void install_end_handlers();

// Records the connection (nullptr: none) and whether it is attached, for an
// end inside a handler. Called again whenever either changes.
void note_connection_for_end(const orv_ctrl *ctrl, int attached);

// Records the pid file this process wrote, the only one it removes.
void note_own_pid_file(const char *path);

// From now on a handler only sets end_signal, and the signals wait blocked
// except inside a wait given the returned mask (ppoll), so that no request
// to the daemon is cut short. The caller ends the program.
const sigset_t *defer_end_signals();

// While deferred: lets a pending signal set end_signal now. A wait that
// finds a descriptor ready returns without delivering it, so a loop whose
// input never runs dry calls this each round.
void take_pending_end_signal();

// Keeps the signals blocked for good, before the program ends by itself.
void block_end_signals();
