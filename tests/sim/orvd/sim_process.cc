/*
 * Runs orvd-sim as a child process and turns its standard output into lines that tests take one at
 * a time. start_sim puts -q before the caller's arguments and sends standard error to a file, and
 * the Child collects standard output. split_lines cuts each whole line past the offset split into
 * lines, with a matching taken flag. take_line returns the first untaken line that a predicate
 * accepts, reading more output until a deadline. next_line and steer are only predicates over
 * take_line, so a line that one waiter skips stays available to another, in any order.
 */
#include "sim_process.h"

#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace orvd_sim_test
{

namespace
{

// Child's waits take seconds as a double, so 1500 ms becomes 1.5.
double seconds(std::chrono::milliseconds ms)
{
    return std::chrono::duration<double>(ms).count();
}

// Moves the whole lines the child printed so far into sim.lines.
void split_lines(SimProcess &sim)
{
    const std::string &out = sim.child->output();
    // After each line, split moves past its newline, and a trailing partial line stays unsplit
    // until its newline arrives. From output "ready\nrecv w" with split 0, only "ready" is pushed
    // and split becomes 6.
    for (size_t nl; (nl = out.find('\n', sim.split)) != std::string::npos; sim.split = nl + 1) {
        sim.lines.push_back(out.substr(sim.split, nl - sim.split));
        // taken stays the same length as lines, index for index, so take_line can mark a line as
        // used.
        sim.taken.push_back(false);
    }
}

// Waits up to `wait` for another whole line; false if none came.
bool read_more(SimProcess &sim, std::chrono::milliseconds wait)
{
    // This is false when nothing was started or when wait_for reports that no newline came;
    // callers treat that as the end of waiting.
    if (!sim.child || !sim.child->wait_for("\n", seconds(wait), sim.split))
        return false;
    split_lines(sim);
    return true;
}

// The first line not yet taken that `wanted` accepts, taken; empty (and a
// test failure) if none comes before timeout.
template <typename Wanted>
std::string take_line(SimProcess &sim, Wanted wanted, std::chrono::milliseconds timeout,
                      const std::string &failure)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // i is not reset after reading more, so each pass looks only at newly split lines; wanted has
    // already refused the earlier untaken ones.
    for (size_t i = 0;;) {
        for (; i < sim.lines.size(); ++i) {
            if (!sim.taken[i] && wanted(sim.lines[i])) {
                sim.taken[i] = true;
                return sim.lines[i];
            }
        }
        // The time left is recomputed each round, so all the reads together stay within timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_more(sim, left)) {
            ADD_FAILURE() << failure;
            return {};
        }
    }
}

} // namespace

void start_sim(SimProcess &sim, const std::vector<std::string> &args, const std::string &err_file)
{
    std::vector<std::string> argv = {kit_test::kit_bin("orvd-sim"), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    // File closes the parent's descriptor when start_sim returns or throws, including when emplace
    // throws. O_CLOEXEC keeps the descriptor out of programs executed later.
    struct File {
        int fd;
        ~File() { close(fd); }
    } err{open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (err.fd < 0)
        throw std::runtime_error("cannot open " + err_file);
    // optional::emplace ends the life of any Child already held before it builds the new one.
    sim.child.emplace(argv, kit_test::ChildOptions{.err_fd = err.fd});
    // err_path is set only after a successful start; a failed open throws first and leaves it as
    // it was.
    sim.err_path = err_file;
}

std::string next_line(SimProcess &sim, std::string_view prefix, std::chrono::milliseconds timeout)
{
    return take_line(
        sim, [&](const std::string &l) { return l.starts_with(prefix); }, timeout,
        "orvd-sim printed no line beginning '" + std::string(prefix) + "'");
}

std::string steer(SimProcess &sim, std::string_view line)
{
    try {
        if (!sim.child)
            throw std::runtime_error("not started");
        // A failed write and a missing child both end in the same test failure with an empty
        // result.
        sim.child->write(std::string(line) + "\n");
    } catch (const std::runtime_error &) {
        ADD_FAILURE() << "cannot write to orvd-sim";
        return {};
    }
    // The acknowledgement word is the text up to the first blank, or the whole line if there is
    // none. For "delay 4000" it is "delay", which accepts "ok delay", "ok delay ..." or "error
    // delay: ...", but not "ok delayed".
    std::string word(line.substr(0, line.find(' ')));
    auto ack = [&](const std::string &l) {
        return l == "ok " + word || l.starts_with("ok " + word + " ") ||
               l.starts_with("error " + word + ":");
    };
    return take_line(sim, ack, 10s, "orvd-sim did not acknowledge '" + std::string(line) + "'");
}

int wait_exit(SimProcess &sim, std::chrono::milliseconds timeout)
{
    if (!sim.child)
        return -1;
    int status = sim.child->wait_exit(seconds(timeout));
    // Lines printed just before the end are split here, so next_line can still find them after the
    // exit.
    split_lines(sim);
    return status;
}

int stop_sim(SimProcess &sim, int sig)
{
    if (sim.child)
        sim.child->signal(sig);
    // After the signal this waits up to wait_exit's default of ten seconds.
    return wait_exit(sim);
}

SimProcess::~SimProcess()
{
    // Standard input closed: -q makes it end by itself; the child is killed
    // if it does not.
    if (child) {
        // Closing standard input lets the -q child end on its own, and it is given five seconds to
        // do so.
        child->close_input();
        child->wait_exit(5);
    }
}

} // namespace orvd_sim_test
