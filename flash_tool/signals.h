// The signals that end a norflash run: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// only note that a stop is wanted. Writers look at the note between blocks,
// so an erased block always gets its kept words back first; readers look
// between words, and a stream that stalls is left for it (see stop_wake_fd).
// SIGPIPE is ignored: a closed pipe is an error of its write.
#pragma once

#include <string>

void signals_catch();
// The signal that asked for a stop, or 0.
int stop_signal();
// "SIGTERM" for the signal that asked for a stop.
std::string stop_signal_name();
// A descriptor that reads ready from the moment a stop is asked, so that a
// wait on a stream can include it; -1 before signals_catch.
int stop_wake_fd();
