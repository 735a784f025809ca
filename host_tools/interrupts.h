// Interrupts from the user end a run of a host tool (sizetag, norflash-swu):
// SIGINT, SIGTERM and SIGHUP on POSIX systems; Ctrl-C, Ctrl-Break and
// closing the console on Windows. The handler ends the process itself, with
// status 1, after removing the partial output named by guard_output, so that
// no half-written image or bundle is left behind.
#pragma once

#include <cstdio>

// What an interrupted run prints. A handler cannot format text, so the
// texts are made beforehand and must live until the process ends.
struct InterruptTexts {
    const char *plain;   // there is no output to remove
    const char *removed; // the partial output was removed
    const char *failed;  // removing it failed
};

// Installs the handling; a signal ignored at start stays ignored. On Linux
// it also turns a file-size limit into an ordinary write error (EFBIG) in
// place of a kill by SIGXFSZ.
void catch_interrupts(const InterruptTexts &texts);

// Interrupts that arrive from here on wait until guard_output, so that an
// output created in between is known before an interrupt can act on it.
void hold_interrupts();

// As std::fopen(name, "wb"), but opened so that the interrupt handling can
// remove the file while it is still open (Windows refuses that otherwise).
// Null when it cannot be opened. Called with interrupts held; on POSIX
// systems an output that is there already (a FIFO nobody reads may keep the
// open waiting) is opened with interrupts let through, which then end the
// run with nothing removed.
FILE *open_output(const char *name);

// From here on an interrupt removes `name` (it must live until the process
// ends), or nothing when it is null: not an ordinary file, or not opened.
// Lets interrupts held by hold_interrupts through.
void guard_output(const char *name);
