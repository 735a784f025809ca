#include "tmux_screen.h"

#include "process.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace kit_test
{

namespace
{

using clock = std::chrono::steady_clock;

template <typename Pred> bool poll_until(Pred done, double timeout_s)
{
    auto deadline = clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
    for (;;) {
        if (done())
            return true;
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

} // namespace

TmuxScreen::TmuxScreen(const std::filesystem::path &dir, const std::vector<std::string> &argv,
                       const std::vector<std::string> &env, int width, int height)
    : socket_(dir / "tmux.sock"), conf_(dir / "tmux.conf")
{
    // The pane stays after the program's end so that its status can be read;
    // no status bar takes a line of the screen.
    write_file(conf_, "set -g remain-on-exit on\nset -g status off\n");
    std::vector<std::string> args = {
        "new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "-c",
        dir.string(),  "--", "env"};
    args.insert(args.end(), env.begin(), env.end());
    for (const auto &a : program_argv(argv))
        args.push_back(a);
    ProcessResult r = run_process([&] {
        std::vector<std::string> full = {"tmux", "-S", socket_.string(), "-f", conf_.string()};
        full.insert(full.end(), args.begin(), args.end());
        return full;
    }());
    if (r.status != 0)
        throw std::runtime_error("tmux: " + r.err);
    pid_ = std::stoi(tmux({"display-message", "-p", "#{pane_pid}"}));
}

TmuxScreen::~TmuxScreen()
{
    try {
        tmux({"kill-server"});
    } catch (...) {
    }
}

std::string TmuxScreen::tmux(const std::vector<std::string> &args)
{
    std::vector<std::string> full = {"tmux", "-S", socket_.string()};
    full.insert(full.end(), args.begin(), args.end());
    return run_process(full).out;
}

void TmuxScreen::record_output(const std::filesystem::path &file)
{
    write_file(file, "");
    tmux({"pipe-pane", "cat >> '" + file.string() + "'"});
}

void TmuxScreen::type(const std::string &text)
{
    tmux({"send-keys", "-l", text});
}

void TmuxScreen::keys(const std::vector<std::string> &names)
{
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

std::vector<std::string> TmuxScreen::lines()
{
    return captured({"capture-pane", "-p"});
}

std::vector<std::string> TmuxScreen::joined_lines()
{
    return captured({"capture-pane", "-p", "-J"});
}

void TmuxScreen::resize(int width, int height)
{
    tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::vector<std::string> TmuxScreen::captured(const std::vector<std::string> &args)
{
    std::string text = tmux(args);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(at, nl - at);
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(line);
        at = nl + 1;
    }
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

std::string TmuxScreen::last_line()
{
    auto l = lines();
    return l.empty() ? "" : l.back();
}

int TmuxScreen::cursor_x()
{
    return std::stoi(tmux({"display-message", "-p", "#{cursor_x}"}));
}

bool TmuxScreen::wait_last_line(const std::string &line, double timeout_s)
{
    return poll_until([&] { return last_line() == line; }, timeout_s);
}

bool TmuxScreen::wait_line(const std::string &line, double timeout_s)
{
    return poll_until(
        [&] {
            for (const auto &l : lines())
                if (l == line)
                    return true;
            return false;
        },
        timeout_s);
}

int TmuxScreen::pid()
{
    return pid_;
}

namespace
{

// The status of a program that has ended but is not reaped yet, from the
// kernel's own record (the 52nd field of /proc/PID/stat, in waitpid's form);
// -1 while it runs.
int zombie_status(int pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state; // field 3
    if (state != "Z")
        return -1;
    std::string value;
    for (int field = 4; field <= 52 && fields >> value; ++field) {
    }
    if (!fields)
        return -1;
    const int raw = std::stoi(value);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

} // namespace

int TmuxScreen::exit_status()
{
    // A program killed by a signal has no status but the signal's number;
    // a pane whose terminal closed before its program was reaped has neither
    // for a moment.
    std::string s =
        tmux({"display-message", "-p", "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}"});
    // tmux at times leaves an ended program unreaped for a long while, with
    // its pane dead or not; the kernel has the status meanwhile.
    if (s.rfind("1:", 0) != 0)
        return zombie_status(pid_);
    size_t colon = s.find(':', 2);
    std::string status = s.substr(2, colon - 2);
    if (!status.empty())
        return std::stoi(status);
    std::string sig = s.substr(colon + 1);
    if (sig.empty() || sig[0] < '0' || sig[0] > '9')
        return zombie_status(pid_);
    return 128 + std::stoi(sig);
}

int TmuxScreen::wait_exit(double timeout_s)
{
    int status = -1;
    poll_until([&] { return (status = exit_status()) >= 0; }, timeout_s);
    return status;
}

std::string TmuxScreen::dump()
{
    std::string out;
    for (const auto &l : lines())
        out += l + "\n";
    // Whether the program still runs, and where it waits, tells a stuck
    // program from a slow screen.
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::string stat = read_file(proc + "/stat");
    size_t close = stat.rfind(')');
    out += "[process " + std::to_string(pid_) + ": " +
           (close == std::string::npos ? std::string("gone")
                                       : "state " + stat.substr(close + 2, 1) + ", waits in " +
                                             read_file(proc + "/wchan")) +
           "; pane " + tmux({"display-message", "-p", "#{pane_dead}:#{pane_dead_status}"}) + "]\n";
    return out;
}

} // namespace kit_test
