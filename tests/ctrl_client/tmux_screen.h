// A program on a terminal of its own, driven by keys and read by what the
// screen shows: a private tmux server with one pane.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kit_test
{

class TmuxScreen
{
  public:
    // Starts argv in dir (its working folder) with the extra "NAME=value"
    // entries in its environment, on a width x height screen. Throws
    // std::runtime_error if tmux cannot start it.
    TmuxScreen(const std::filesystem::path &dir, const std::vector<std::string> &argv,
               const std::vector<std::string> &env, int width = 100, int height = 30);
    ~TmuxScreen(); // ends the server and the program with it
    TmuxScreen(const TmuxScreen &) = delete;
    TmuxScreen &operator=(const TmuxScreen &) = delete;

    // From now on appends every byte the program writes to its terminal to
    // file, as the terminal receives them.
    void record_output(const std::filesystem::path &file);
    // Types text as it stands.
    void type(const std::string &text);
    // Presses keys by tmux's names: "Enter", "Tab", "Left", "C-d", "C-u" ...
    void keys(const std::vector<std::string> &names);
    // The screen's lines without trailing blanks, trailing empty lines left out.
    std::vector<std::string> lines();
    // The same with the rows that the terminal wrapped joined into the line
    // they show.
    std::vector<std::string> joined_lines();
    // Gives the screen a new size, as a resized terminal window does.
    void resize(int width, int height);
    std::string last_line();
    // The cursor's column.
    int cursor_x();
    // Waits until the screen's last line is `line`; false after timeout_s.
    bool wait_last_line(const std::string &line, double timeout_s = 30);
    // Waits until some line of the screen is exactly `line`.
    bool wait_line(const std::string &line, double timeout_s = 30);
    // The program's process id.
    int pid();
    // Its exit status once it has ended, else -1.
    int exit_status();
    // Waits for its end; its exit status, or -1 after timeout_s.
    int wait_exit(double timeout_s = 30);
    // The screen as one text, for failure messages.
    std::string dump();

  private:
    std::string tmux(const std::vector<std::string> &args);
    std::vector<std::string> captured(const std::vector<std::string> &args);
    std::filesystem::path socket_;
    std::filesystem::path conf_;
    int pid_ = -1;
};

} // namespace kit_test
