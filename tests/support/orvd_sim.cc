/*
 * Drives orvd-sim as a Child: start builds its command line and launches it, and its output is cut
 * into whole lines in lines_, with split_ marking how far it has been cut. taken_ runs parallel to
 * lines_ and marks lines already handed out by next_line or steer, so each is returned once, while
 * received and has_received count every line regardless. Every waiting call goes through
 * read_more, which blocks until another newline arrives after split_ or the time runs out.
 */
#include "orvd_sim.h"

#include "process.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace kit_test
{

namespace
{

std::vector<std::string> serving_args(const std::filesystem::path &socket_dir,
                                      const std::vector<std::string> &ifaces,
                                      const std::vector<std::string> &extra)
{
    // For ifaces {"wlan0","wlan1"} this gives -p DIR -e -i wlan0 -i wlan1, followed by extra.
    std::vector<std::string> args = {"-p", socket_dir.string(), "-e"};
    for (const auto &i : ifaces) {
        args.push_back("-i");
        args.push_back(i);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds)
{
    // Fractional seconds convert exactly to clock ticks, so 0.1 is a 100 ms deadline.
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double seconds_left(Clock::time_point deadline)
{
    // Goes negative once the deadline has passed; read_more treats zero or below as no time left.
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

} // namespace

OrvdSim::OrvdSim(const std::filesystem::path &socket_dir, const std::vector<std::string> &ifaces,
                 const std::vector<std::string> &extra)
{
    start(serving_args(socket_dir, ifaces, extra));
    // next_line returns empty on timeout or exit and records a test failure as well; the exception
    // carries the output printed so far.
    if (next_line("ready", 30) != "ready")
        throw std::runtime_error("orvd-sim did not start: " + child_->output());
}

OrvdSim::~OrvdSim()
{
    if (child_) {
        child_->close_input();
        child_->wait_exit(5);
    }
}

void OrvdSim::start(const std::vector<std::string> &args, const std::filesystem::path &err_file)
{
    std::vector<std::string> argv = {kit_bin("orvd-sim"), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions opts;
    int err_fd = -1;
    if (!err_file.empty()) {
        // The parent's copy is closed on both paths once the child holds its own duplicate as
        // standard error.
        err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err_fd < 0)
            throw std::runtime_error("cannot open " + err_file.string() + ": " +
                                     std::strerror(errno));
        opts.err_fd = err_fd;
    }
    try {
        child_.emplace(argv, opts);
    } catch (...) {
        if (err_fd >= 0)
            close(err_fd);
        throw;
    }
    if (err_fd >= 0)
        close(err_fd);
    err_path_ = err_file;
}

void OrvdSim::split_lines()
{
    const std::string &out = child_->output();
    // Only text up to the last newline is cut; a partial last line stays beyond split_ until its
    // newline arrives.
    for (size_t nl; (nl = out.find('\n', split_)) != std::string::npos; split_ = nl + 1) {
        lines_.push_back(out.substr(split_, nl - split_));
        taken_.push_back(false);
    }
}

bool OrvdSim::read_more(double timeout_s)
{
    // wait_for searches from split_, so it succeeds only when a new whole line exists, not for one
    // already cut.
    if (!child_ || timeout_s <= 0 || !child_->wait_for("\n", timeout_s, split_))
        return false;
    split_lines();
    return true;
}

template <typename Wanted>
std::string OrvdSim::take_line(Wanted wanted, double timeout_s, const std::string &failure)
{
    const auto deadline = after(timeout_s);
    // i persists across reads, so lines already tested are skipped and only newly cut lines are
    // checked.
    for (size_t i = 0;;) {
        for (; i < lines_.size(); ++i) {
            if (!taken_[i] && wanted(lines_[i])) {
                taken_[i] = true;
                return lines_[i];
            }
        }
        if (!read_more(seconds_left(deadline))) {
            ADD_FAILURE() << failure;
            return {};
        }
    }
}

std::string OrvdSim::next_line(std::string_view prefix, double timeout_s)
{
    return take_line([&](const std::string &l) { return l.starts_with(prefix); }, timeout_s,
                     "orvd-sim printed no line beginning '" + std::string(prefix) + "'");
}

std::string OrvdSim::steer(std::string_view line, double timeout_s)
{
    try {
        if (!child_)
            throw std::runtime_error("not started");
        child_->write(std::string(line) + "\n");
    } catch (const std::runtime_error &e) {
        ADD_FAILURE() << "cannot write to orvd-sim: " << e.what();
        return {};
    }
    // The first word selects the acknowledgement: "delay soon" accepts "ok delay", "ok delay ..."
    // or "error delay:...", while the space rule rejects "ok delayed".
    std::string word(line.substr(0, line.find(' ')));
    auto ack = [&](const std::string &l) {
        return l == "ok " + word || l.starts_with("ok " + word + " ") ||
               l.starts_with("error " + word + ":");
    };
    return take_line(ack, timeout_s, "orvd-sim did not acknowledge '" + std::string(line) + "'");
}

bool OrvdSim::received(std::string_view socket, std::string_view text, double timeout_s, int times)
{
    const std::string wanted = "recv " + std::string(socket) + " " + std::string(text);
    const auto deadline = after(timeout_s);
    for (;;) {
        int seen = 0;
        // Recounts every line, taken or not, on each round; a times of 0 succeeds at once.
        for (const auto &l : lines_)
            if (l == wanted)
                ++seen;
        if (seen >= times)
            return true;
        if (!read_more(seconds_left(deadline)))
            return false;
    }
}

bool OrvdSim::has_received(std::string_view socket, std::string_view text)
{
    if (child_) {
        // The short drain lets a line that is just arriving count; received with a zero timeout
        // then checks only what lines_ already holds.
        child_->drain(0.1);
        split_lines();
    }
    return received(socket, text, 0);
}

void OrvdSim::close_input()
{
    if (child_)
        child_->close_input();
}

int OrvdSim::wait_exit(double timeout_s)
{
    if (!child_)
        return -1;
    int status = child_->wait_exit(timeout_s);
    // Child::wait_exit has drained the final output, so it is cut into lines here.
    split_lines();
    return status;
}

int OrvdSim::stop(int sig)
{
    if (child_)
        child_->signal(sig);
    // Uses wait_exit's default of 10 seconds.
    return wait_exit();
}

} // namespace kit_test
