// The steering channel: lines on standard input that make the daemon
// misbehave on purpose or push events, for tests and demonstrations. The
// commands are listed in README.md.
#pragma once

#include <string_view>

// Installs the steering's reply hook on the datagram path.
void start_steering();

// Runs one line (without its line feed) and prints its acknowledgement:
// "ok WORD ..." or "error WORD: reason".
void run_steering_line(std::string_view line);

// While a flood is on: sends its event to every attached client when one is
// due, and returns the milliseconds until the next; -1 without a flood.
int run_flood();
