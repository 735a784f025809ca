// A program running beside the test: its input is written line by line and
// its output read as it comes, through pipes or a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

namespace kit_test
{

class Child
{
  public:
    // Starts argv with extra "NAME=value" entries on top of our environment.
    // With a terminal, the child runs in a new session on a fresh
    // pseudo-terminal (input, output and error); otherwise on pipes, its
    // error output merged into its output.
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
          bool terminal = false);
    ~Child(); // kills (SIGKILL) and reaps the child if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    int pid() const { return pid_; }
    void write(const std::string &bytes);
    void close_input();
    // Reads until the output after position `from` holds needle; true if it
    // does before timeout_s. Returns the position after the needle in *end.
    bool wait_for(const std::string &needle, double timeout_s = 30, size_t from = 0,
                  size_t *end = nullptr);
    // Everything read so far.
    const std::string &output() const { return out_; }
    // Reads whatever arrives within seconds.
    void drain(double seconds);
    // Waits for the end and returns the exit status (128 + signal when
    // killed), or -1 after timeout_s.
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

} // namespace kit_test
