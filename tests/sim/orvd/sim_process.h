// orvd-sim as a running child process for tests: its standard input is the
// steering channel, its standard output is read line by line.
#pragma once

#include "child.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvd_sim_test
{

using namespace std::chrono_literals;

struct SimProcess {
    std::optional<kit_test::Child> child;
    std::vector<std::string> lines; // every whole line printed so far
    std::vector<bool> taken;        // lines already returned by next_line
    size_t split = 0;               // how much of its output is in lines
    std::string err_path;           // where its standard error goes

    SimProcess() = default;
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess();
};

// Starts build/bin/orvd-sim with args (always with -q, so it ends with the
// test) and standard error to err_file. Does not wait for "ready".
void start_sim(SimProcess &sim, const std::vector<std::string> &args, const std::string &err_file);

// Waits for the first line not yet taken that begins with prefix, takes it
// and returns it. Empty (and a test failure) if none comes in time or the
// process ends.
std::string next_line(SimProcess &sim, std::string_view prefix,
                      std::chrono::milliseconds timeout = 10s);

// Writes a steering command and returns its acknowledgement line ("ok WORD..."
// or "error WORD: ...").
std::string steer(SimProcess &sim, std::string_view line);

// Sends a signal and waits for the process to end; returns its exit status
// (128 + signal number if killed). -1 if it did not end in time.
int stop_sim(SimProcess &sim, int sig);

// Waits for the process to end by itself; same result as stop_sim.
int wait_exit(SimProcess &sim, std::chrono::milliseconds timeout = 10s);

} // namespace orvd_sim_test
