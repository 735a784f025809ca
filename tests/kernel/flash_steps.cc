/*
 * Runs a file of steps in which each step starts norflash, behind an optional prefix command, as a
 * child in its own process group and reports every outcome as lines beginning "steps: ". start
 * forks the child with its standard output and error sent to numbered files under TMPDIR, and
 * optionally its fd 3 to a pipe. finish or report then reaps it, prints those files and its exit
 * status, and deletes them. run_steps parses each line and hands it to one of the step functions,
 * which use signals to the process group, /proc/locks and the progress pipe to hold norflash at a
 * given point. Every polling loop is bounded by poll_limit, so a condition that never comes to
 * pass ends the step instead of hanging it.
 */
#include "flash_steps.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace
{

// pid stays -1 when no child was started. out and err are the paths of the capture files, not
// their text.
struct Started {
    pid_t pid = -1;
    int progress = -1; // read end of the --progress-fd pipe, or -1
    std::string out, err;
};

const std::string &scratch()
{
    // Worked out once, on the first call. An empty TMPDIR counts as unset.
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp");
    }();
    return dir;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// With ok, a caller can tell a file that failed to open from an empty one.
std::string read_file(const std::string &path, bool *ok = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = bool(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// norflash with @args in a process group of its own, its output into
// files; with @progress, its --progress-fd 3 into a pipe.
Started start(const std::vector<std::string> &prefix, const std::string &norflash,
              const std::vector<std::string> &args, bool progress)
{
    // Shared by all calls, so the names run steps-out-1 and steps-err-1, then -2 and so on. err
    // reuses the number that out just took.
    static int count;
    Started s;
    s.out = scratch() + "/steps-out-" + std::to_string(++count);
    s.err = scratch() + "/steps-err-" + std::to_string(count);
    std::vector<std::string> argv = prefix;
    argv.push_back(norflash);
    if (progress)
        argv.insert(argv.end(), {"--progress-fd", "3"});
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers point into argv's strings, so argv must outlive execv.
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    // If the pipe cannot be made, pid stays -1, and finish prints "could not start".
    if (progress && pipe(pipe_fds) != 0)
        return s;
    s.pid = fork();
    if (s.pid == 0) {
        // Called in both the child and the parent, so the group exists whichever runs first.
        // kill(-pid) then reaches the prefix and norflash alike.
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit 127, both here and after a failed execv, shows up in report as "exit 127".
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (progress)
            dup2(pipe_fds[1], 3);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    if (s.pid > 0)
        setpgid(s.pid, s.pid);
    if (progress) {
        // The parent closes the write end, so a read on the pipe returns 0 (end of file) once the
        // child side closes.
        close(pipe_fds[1]);
        s.progress = pipe_fds[0];
    }
    return s;
}

int exit_status(int status)
{
    // A killed process shows as 128 plus the signal number; SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void print_lines(const char *tag, const std::string &text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        std::printf("steps: %s %s\n", tag, line.c_str());
}

// Prints what the process wrote and how it ended, and forgets it.
void report(Started &s, int status)
{
    print_lines("out", read_file(s.out));
    print_lines("err", read_file(s.err));
    std::printf("steps: exit %d\n", exit_status(status));
    if (s.progress >= 0)
        close(s.progress);
    unlink(s.out.c_str());
    unlink(s.err.c_str());
}

// Waits for the process to end (not to stop) and reports it.
void finish(Started &s)
{
    int status = 0;
    if (s.pid > 0 && waitpid(s.pid, &status, 0) == s.pid)
        report(s, status);
    else
        std::printf("steps: could not start\n");
}

bool exited(Started &s, int *status)
{
    return waitpid(s.pid, status, WNOHANG) == s.pid;
}

void pause_briefly()
{
    usleep(500);
}

// Polls are bounded so that a step that never comes to pass ends the run
// instead of hanging it: 240000 polls of half a millisecond or more.
constexpr int poll_limit = 240000;

// Whether some process waits for a lock the kernel holds for another.
bool lock_waiter()
{
    // /proc/locks marks a blocked waiter's line with " -> ".
    return read_file("/proc/locks").find(" -> ") != std::string::npos;
}

// The process at the end of @pid's first line of children: norflash
// itself, started directly or by flashkm-sim.
pid_t leaf(pid_t pid)
{
    // Follows the first listed child of each process until one has none. For example, a prefix
    // process 100 with child 101 yields 101.
    for (;;) {
        const auto p = std::to_string(pid);
        std::istringstream children(read_file("/proc/" + p + "/task/" + p + "/children"));
        pid_t child = 0;
        if (!(children >> child))
            return pid;
        pid = child;
    }
}

void step_held(const std::vector<std::string> &prefix, const std::string &norflash,
               const std::vector<std::string> &first, const std::vector<std::string> &second)
{
    Started a = start(prefix, norflash, first, true);
    char c = 0;
    // Reads one byte at a time until the first newline, which is the first progress line. c keeps
    // the last byte read, so it is '\n' only if that line arrived.
    while (a.progress >= 0 && read(a.progress, &c, 1) == 1 && c != '\n') {
    }
    int status = 0;
    if (c != '\n') {
        std::printf("steps: note the first ended before its first progress line\n");
    } else {
        // Stops the whole group, then waits until it has actually stopped, so the first run holds
        // the lock while frozen.
        kill(-a.pid, SIGSTOP);
        waitpid(a.pid, &status, WUNTRACED);
    }
    Started b = start(prefix, norflash, second, false);
    bool b_done = false;
    // Polls until the second run exits, some process waits on a lock, or the limit is reached.
    // b_done records an exit that this loop has already reaped.
    for (int i = 0; i < poll_limit && !(b_done = exited(b, &status)) && !lock_waiter(); ++i)
        pause_briefly();
    kill(-a.pid, SIGCONT);
    std::printf("steps: first\n");
    finish(a);
    std::printf("steps: second\n");
    // A child reaped by exited cannot be waited for again, so its status is reported directly.
    if (b_done)
        report(b, status);
    else
        finish(b);
}

void step_term(const std::vector<std::string> &prefix, const std::string &norflash,
               const std::string &file, const std::vector<std::string> &args)
{
    Started s = start(prefix, norflash, args, false);
    int status = 0;
    bool seen = false, ended = false;
    for (int i = 0; i < poll_limit && s.pid > 0; ++i) {
        if (access(file.c_str(), F_OK) == 0) {
            seen = true;
            // SIGTERM goes only to norflash itself, not to the group, so a prefix process sees
            // norflash end.
            kill(leaf(s.pid), SIGTERM);
            break;
        }
        if ((ended = exited(s, &status)))
            break;
        pause_briefly();
    }
    if (!seen) {
        std::printf("steps: note %s never appeared\n", file.c_str());
        // If norflash never created the file and is still running, the group is killed so that
        // finish does not block.
        if (!ended && s.pid > 0)
            kill(-s.pid, SIGKILL);
    }
    if (ended)
        report(s, status);
    else
        finish(s);
}

// norflash with its progress lines shown as they come, and the moment
// @file appears, for a watcher that cuts the power at one of them.
void step_watch(const std::vector<std::string> &prefix, const std::string &norflash,
                const std::string &file, const std::vector<std::string> &args)
{
    Started s = start(prefix, norflash, args, true);
    std::string line;
    bool seen = false;
    for (;;) {
        if (!seen && access(file.c_str(), F_OK) == 0) {
            seen = true;
            std::printf("steps: seen %s\n", file.c_str());
            std::fflush(stdout);
        }
        // The 1 ms timeout lets the file check run even when no progress comes. The loop ends on
        // end of file or error.
        pollfd p{s.progress, POLLIN, 0};
        if (s.progress < 0 || poll(&p, 1, 1) < 0)
            break;
        char c;
        if (p.revents == 0)
            continue;
        if (read(s.progress, &c, 1) != 1)
            break;
        if (c != '\n') {
            line += c;
            continue;
        }
        std::printf("steps: progress %s\n", line.c_str());
        std::fflush(stdout);
        line.clear();
    }
    finish(s);
}

void step_same(const std::string &a, const std::string &b)
{
    bool ok_a = false, ok_b = false;
    const std::string x = read_file(a, &ok_a), y = read_file(b, &ok_b);
    if (!ok_a || !ok_b)
        std::printf("steps: missing %s\n", ok_a ? b.c_str() : a.c_str());
    else
        std::printf("steps: %s\n", x == y ? "same" : "differ");
}

} // namespace

int run_steps(const char *steps, std::vector<std::string> prefix, const std::string &norflash,
              LoadModule load_module)
{
    std::ifstream in(steps);
    if (!in) {
        std::printf("steps: no steps in %s\n", steps);
        return 1;
    }
    int bad = 0;
    for (std::string line; std::getline(in, line);) {
        // Drops everything from "#" on.
        line = line.substr(0, line.find('#'));
        auto w = words(line);
        if (w.empty())
            continue;
        // Echoes the step with trailing spaces trimmed.
        std::printf("steps: > %s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
        std::fflush(stdout);
        const std::string verb = w[0];
        w.erase(w.begin());
        if (verb == "run" && !w.empty()) {
            Started s = start(prefix, norflash, w, false);
            finish(s);
        } else if (verb == "held") {
            std::vector<std::string> first, second;
            // Words before "|" form the first run's arguments, words after it the second's.
            bool bar = false;
            for (auto &x : w) {
                if (x == "|")
                    bar = true;
                else
                    (bar ? second : first).push_back(x);
            }
            if (first.empty() || second.empty()) {
                std::printf("steps: bad step\n");
                ++bad;
            } else {
                step_held(prefix, norflash, first, second);
            }
        } else if (verb == "term" && w.size() >= 2) {
            const std::string file = w[0];
            w.erase(w.begin());
            step_term(prefix, norflash, file, w);
        } else if (verb == "watch" && w.size() >= 2) {
            const std::string file = w[0];
            w.erase(w.begin());
            step_watch(prefix, norflash, file, w);
        } else if (verb == "same" && w.size() == 2) {
            step_same(w[0], w[1]);
        } else if (verb == "module" && w.size() == 1) {
            // prefix is passed by reference, so load_module can change it for the steps that
            // follow. run_steps holds its own copy.
            std::printf("steps: %s\n", load_module(w[0], prefix) ? "loaded" : "not loaded");
        } else if (verb == "sync" && w.empty()) {
            sync();
            std::printf("steps: synced\n");
        } else {
            std::printf("steps: bad step\n");
            ++bad;
        }
        std::fflush(stdout);
    }
    // Counts only lines that could not be run, not runs of norflash that failed.
    return bad;
}
