#include "sim_process.h"

#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvd_sim_test
{

namespace
{

// Reads what the child printed within `wait`; false once its output ended.
bool read_more(SimProcess &sim, std::chrono::milliseconds wait)
{
    if (sim.from_child < 0)
        return false;
    pollfd p{sim.from_child, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(wait.count()));
    if (rc <= 0)
        return rc == 0 || errno == EINTR;
    char buf[4096];
    ssize_t n = read(sim.from_child, buf, sizeof buf);
    if (n <= 0) {
        close(sim.from_child);
        sim.from_child = -1;
        return false;
    }
    sim.partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = sim.partial.find('\n')) != std::string::npos) {
        sim.lines.push_back(sim.partial.substr(0, nl));
        sim.taken.push_back(false);
        sim.partial.erase(0, nl + 1);
    }
    return true;
}

} // namespace

void start_sim(SimProcess &sim, const std::vector<std::string> &args, const std::string &err_file)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {kit_test::kit_bin("orvd-sim"), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> c_argv;
    for (auto &a : argv)
        c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Never outlive the test, even if it is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            dup2(err, 2);
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    sim.pid = pid;
    sim.to_child = in[1];
    sim.from_child = out[0];
    sim.err_path = err_file;
}

std::string next_line(SimProcess &sim, std::string_view prefix, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (size_t i = 0;;) {
        for (; i < sim.lines.size(); ++i) {
            if (!sim.taken[i] && sim.lines[i].starts_with(prefix)) {
                sim.taken[i] = true;
                return sim.lines[i];
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_more(sim, left)) {
            ADD_FAILURE() << "orvd-sim printed no line beginning '" << prefix << "'";
            return {};
        }
    }
}

std::string steer(SimProcess &sim, std::string_view line)
{
    std::string text = std::string(line) + "\n";
    if (write(sim.to_child, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "cannot write to orvd-sim";
        return {};
    }
    std::string word(line.substr(0, line.find(' ')));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (size_t i = 0;;) {
        for (; i < sim.lines.size(); ++i) {
            const std::string &l = sim.lines[i];
            if (!sim.taken[i] && (l == "ok " + word || l.starts_with("ok " + word + " ") ||
                                  l.starts_with("error " + word + ":"))) {
                sim.taken[i] = true;
                return l;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_more(sim, left)) {
            ADD_FAILURE() << "orvd-sim did not acknowledge '" << line << "'";
            return {};
        }
    }
}

int wait_exit(SimProcess &sim, std::chrono::milliseconds timeout)
{
    if (sim.pid < 0)
        return sim.exit_status;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(sim.pid, &status, WNOHANG);
        if (r == sim.pid) {
            sim.pid = -1;
            sim.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Collect whatever it printed last, up to the end of its output.
            auto until = std::chrono::steady_clock::now() + 2s;
            while (sim.from_child >= 0 && std::chrono::steady_clock::now() < until)
                read_more(sim, 100ms);
            return sim.exit_status;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        read_more(sim, 10ms); // also keeps its output pipe from filling up
    }
}

int stop_sim(SimProcess &sim, int sig)
{
    if (sim.pid > 0)
        kill(sim.pid, sig);
    return wait_exit(sim);
}

SimProcess::~SimProcess()
{
    if (to_child >= 0)
        close(to_child);
    if (pid > 0) {
        // Standard input closed: -q makes it end by itself; insist if it does not.
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(5000);
        }
    }
    if (from_child >= 0)
        close(from_child);
}

} // namespace orvd_sim_test
