// The steering channel: lines on standard input that make the daemon
// misbehave on purpose or push events, for tests and demonstrations. The
// commands are listed in README.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct Steering {
    bool silent = false;                           // receive commands, answer none
    std::optional<std::string> next_reply;         // answer the next command with this
    std::optional<std::string> attach_reply;       // answer the next ATTACH with this
    std::optional<std::string> event_before_reply; // sent to the client just before its reply
    int delay_ms = 0;                              // hold the next reply this long
    bool attach_unanswered = false;                // leave the next ATTACH unanswered
    std::optional<std::string> flood;              // event sent again and again
};

extern Steering g_steer;

// Installs the steering's reply hook on the datagram path.
void start_steering();

// Runs one line (without its line feed) and prints its acknowledgement:
// "ok WORD ..." or "error WORD: reason".
void run_steering_line(std::string_view line);

// While a flood is on: sends its event to every attached client when one is
// due, and returns the milliseconds until the next; -1 without a flood.
int run_flood();
