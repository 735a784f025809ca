// A program running beside the test: its input is written as the test goes
// and its output read as it comes, through pipes or a pseudo-terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit_test
{

struct ChildOptions {
    std::vector<std::string> env; // extra "NAME=value" entries on top of ours
    // A fresh pseudo-terminal in a new session as input, output and error.
    bool terminal = false;
    // Descriptors the child gets instead of our pipes (not with a terminal).
    // Without err_fd, its error output goes where its output goes.
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
};

class Child
{
  public:
    // Starts argv (argv[0] a path). The child never outlives the test.
    // Throws std::runtime_error if it cannot be started.
    explicit Child(const std::vector<std::string> &argv, const ChildOptions &opts = {});
    ~Child(); // kills (SIGKILL) and reaps the child if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    int pid() const { return pid_; }
    // Writes all of bytes to its input; throws std::runtime_error if it cannot.
    void write(std::string_view bytes);
    void close_input();
    // Reads until the output after position `from` holds needle; true if it
    // does before timeout_s. Returns the position after the needle in *end.
    bool wait_for(std::string_view needle, double timeout_s = 30, size_t from = 0,
                  size_t *end = nullptr);
    // Everything read so far.
    const std::string &output() const { return out_; }
    // Reads whatever arrives within seconds.
    void drain(double seconds);
    // Sends sig, unless it has already been reaped.
    void signal(int sig);
    // Waits for the end, collecting what it printed last, and returns the exit
    // status (128 + signal when killed), or -1 after timeout_s.
    int wait_exit(double timeout_s = 30);

  private:
    bool read_some(int timeout_ms);

    int pid_ = -1;
    int in_ = -1; // our end of the child's input
    int out_fd_ = -1;
    bool terminal_ = false;
    int status_ = -1;
    std::string out_;
};

// Waits until a process that is not our child (one gone to the background)
// has ended; false after timeout_ms.
bool wait_gone(int pid, int timeout_ms);

} // namespace kit_test
