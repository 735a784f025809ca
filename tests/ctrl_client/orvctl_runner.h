// Runs orvctl as a real process and reports its process id, so that a test
// can tell whether its own socket files "/tmp/orv_ctrl_<pid>-<n>" were left.
#pragma once

#include "process.h"

#include <string>
#include <vector>

namespace kit_test
{

struct OrvctlRun {
    int status = -1;
    std::string out;
    std::string err; // without the line that carried the pid
    int pid = -1;
    bool timed_out = false;
    std::vector<std::string> leftover; // socket files of this pid still in /tmp
};

// The client socket files of pid that exist in /tmp.
std::vector<std::string> own_socket_files(int pid);

// Runs build/bin/orvctl with args. Every run is also checked for left
// socket files (a test failure is added if there are any).
// check_left is off only where a background process still owns the socket.
OrvctlRun run_orvctl(const std::vector<std::string> &args, const ProcessOptions &opts = {},
                     bool check_left = true);

} // namespace kit_test
