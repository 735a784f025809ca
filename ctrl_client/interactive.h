// The interactive shell: a line editor with completion and a history file,
// events shown as they come, and a once-a-second keep-alive that notices a
// lost daemon and reconnects, all run from the wait for input.
#pragma once

// Runs the shell until end of input, quit, or an end signal (SIGHUP and
// SIGINT save the history first, SIGTERM does not); the caller then cleans up.
void interactive_loop();

// One keep-alive: shows waiting events, sends PING, and on failure drops the
// connection and tries to reconnect through iface_name; connected but not
// attached, it tries ATTACH again. Sends nothing when a request went
// unanswered since the last one.
void keep_alive();
