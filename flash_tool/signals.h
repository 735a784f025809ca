// The signals that end a norflash run: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// only note that a stop is wanted. Writers look at the note between blocks,
// so an erased block always gets its kept words back first; readers look
// between words. SIGPIPE is ignored: a closed pipe is an error of its write.
#pragma once

void signals_catch();
// The signal that asked for a stop, or 0.
int stop_signal();
