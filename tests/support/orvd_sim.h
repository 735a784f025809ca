// orvd-sim as a running child process, the one driver every test of the
// stand-in and of its clients uses: its standard input is the steering
// channel, its standard output is read line by line.
#pragma once

#include "child.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit_test
{

class OrvdSim
{
  public:
    // Not started yet; see start().
    OrvdSim() = default;
    // Serves the interfaces in socket_dir with the command log on (-e), plus
    // the extra arguments, and waits for "ready". Throws std::runtime_error
    // if it does not get ready.
    explicit OrvdSim(const std::filesystem::path &socket_dir,
                     const std::vector<std::string> &ifaces = {"wlan0"},
                     const std::vector<std::string> &extra = {});
    // Closes its standard input (-q then ends it) and waits a moment; it is
    // killed if it is still running.
    ~OrvdSim();
    OrvdSim(const OrvdSim &) = delete;
    OrvdSim &operator=(const OrvdSim &) = delete;

    // Starts build/bin/orvd-sim -q with args; its standard error goes to
    // err_file, or with its output when that is empty. Does not wait for
    // "ready". Throws std::runtime_error if it cannot be started.
    void start(const std::vector<std::string> &args, const std::filesystem::path &err_file = {});
    bool started() const { return child_.has_value(); }
    Child &child() { return *child_; }
    const std::filesystem::path &err_path() const { return err_path_; }
    // Every whole line it printed so far, taken or not.
    const std::vector<std::string> &lines() const { return lines_; }

    // Waits for the first line not yet taken that begins with prefix, takes
    // it and returns it. Empty (and a test failure) if none comes in time or
    // the process ends.
    std::string next_line(std::string_view prefix, double timeout_s = 10);

    // Writes a steering command and returns its acknowledgement, "ok WORD..."
    // or "error WORD: ...", as soon as either arrives. Empty (and a test
    // failure) if none comes in time.
    std::string steer(std::string_view line, double timeout_s = 10);

    // Waits until the log holds "recv SOCKET TEXT" for this exact text at least
    // `times` times (whether or not next_line took them); false after timeout_s.
    bool received(std::string_view socket, std::string_view text, double timeout_s = 30,
                  int times = 1);
    // Whether the log holds that line now (what arrives within a moment counts).
    bool has_received(std::string_view socket, std::string_view text);

    void close_input();
    // Sends a signal and waits for the end; returns the exit status (128 +
    // signal number if killed), or -1 if it did not end in time.
    int stop(int sig);
    // Waits for the end by itself; same result as stop.
    int wait_exit(double timeout_s = 10);

  private:
    bool read_more(double timeout_s);
    void split_lines();
    template <typename Wanted>
    std::string take_line(Wanted wanted, double timeout_s, const std::string &failure);

    std::optional<Child> child_;
    std::vector<std::string> lines_; // every whole line printed so far
    std::vector<bool> taken_;        // lines already returned by next_line or steer
    size_t split_ = 0;               // how much of its output is in lines_
    std::filesystem::path err_path_;
};

} // namespace kit_test
