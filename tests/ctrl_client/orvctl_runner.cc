/*
 * Runs orvctl behind a shell that writes its own pid to error output and then execs orvctl, so
 * that pid is orvctl's; the pid is split off the error output and used to find the client socket
 * files that run left in /tmp.
 */
#include "orvctl_runner.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kit_test
{

std::vector<std::string> own_socket_files(int pid)
{
    std::vector<std::string> out;
    // The trailing dash keeps pid 12 from matching the files of pid 123, such as "orv_ctrl_123-0".
    std::string prefix = "orv_ctrl_" + std::to_string(pid) + "-";
    std::error_code ec;
    // With the error_code overload, an unreadable /tmp gives an empty list instead of throwing.
    for (const auto &ent : std::filesystem::directory_iterator("/tmp", ec))
        if (ent.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(ent.path().string());
    return out;
}

OrvctlRun run_orvctl(const std::vector<std::string> &args, const ProcessOptions &opts,
                     bool check_left)
{
    // The shell prints its pid and then becomes orvctl, keeping that pid.
    std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$ >&2; exec \"$0\" \"$@\""};
    for (const auto &a : program_argv({kit_bin("orvctl")}))
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv, opts);

    OrvctlRun run;
    run.status = r.status;
    run.out = r.out;
    run.timed_out = r.timed_out;
    // Without a newline in the error output, pid stays -1 and leftover stays empty.
    size_t nl = r.err.find('\n');
    if (nl != std::string::npos) {
        run.pid = std::stoi(r.err.substr(0, nl));
        run.err = r.err.substr(nl + 1);
        run.leftover = own_socket_files(run.pid);
    }
    EXPECT_NE(run.pid, -1) << "no pid line from the wrapper";
    if (check_left) {
        EXPECT_TRUE(run.leftover.empty()) << "socket file left: " << run.leftover.front();
    }
    return run;
}

} // namespace kit_test
