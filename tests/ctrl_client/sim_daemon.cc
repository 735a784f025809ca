/*
 * Runs orvd-sim as a child process for one test and checks its output. The constructor starts it
 * and waits for "ready"; steer writes a command and waits for its "ok" reply, starting the search
 * at ack_mark_ and moving it forward; received and has_received look for "recv IFACE TEXT" lines.
 */
#include "sim_daemon.h"

#include "process.h"

#include <stdexcept>

namespace kit_test
{

namespace
{

std::vector<std::string> sim_argv(const std::filesystem::path &dir,
                                  const std::vector<std::string> &ifaces,
                                  const std::vector<std::string> &extra)
{
    std::vector<std::string> argv = {kit_bin("orvd-sim"), "-p", dir.string(), "-e", "-q"};
    for (const auto &i : ifaces) {
        argv.push_back("-i");
        argv.push_back(i);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

} // namespace

SimDaemon::SimDaemon(const std::filesystem::path &dir, std::vector<std::string> ifaces,
                     std::vector<std::string> extra)
    : child_(sim_argv(dir, ifaces, extra))
{
    if (!child_.wait_for("ready\n", 30, 0, &ack_mark_))
        throw std::runtime_error("orvd-sim did not start: " + child_.output());
}

bool SimDaemon::steer(const std::string &line)
{
    child_.write(line + "\n");
    // The reply names the command's first word, e.g. "drop wlan0" waits for "ok drop"; a line with
    // no space is taken whole.
    std::string word = line.substr(0, line.find(' '));
    return child_.wait_for("ok " + word, 30, ack_mark_, &ack_mark_);
}

bool SimDaemon::received(const std::string &iface, const std::string &text, double timeout_s,
                         int times)
{
    // Starts at 0 and moves past each match, so times=2 needs two separate log lines.
    size_t from = 0;
    for (int i = 0; i < times; ++i)
        if (!child_.wait_for("recv " + iface + " " + text + "\n", timeout_s, from, &from))
            return false;
    return true;
}

bool SimDaemon::has_received(const std::string &iface, const std::string &text)
{
    // Reads output for a moment so lines printed just now are counted.
    child_.drain(0.1);
    return child_.output().find("recv " + iface + " " + text + "\n") != std::string::npos;
}

} // namespace kit_test
