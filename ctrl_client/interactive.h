// The interactive shell: a line editor with command completion and a history
// file, and a once-a-second tick that keeps the connection alive.
#pragma once

// Runs the shell until end of input or quit.
void interactive_loop();

// SIGALRM handler, armed only while the shell waits for input.
void alarm_tick(int sig);
