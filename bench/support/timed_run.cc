/*
 * Spawns the program with its standard output on a pipe, reads the pipe to its end and only then
 * reaps the child with wait4, so the wall-clock span and the child's own CPU time both come from
 * the same single run. median sorts its own copy of the times.
 */
#include "timed_run.h"

#include <algorithm>
#include <chrono>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kit_bench
{

Timed timed_run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);

    Timed t;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or the read loop below would never see end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {};
    }
    char buf[4096];
    ssize_t n;
    // Draining before waiting keeps a child with more output than the pipe holds from blocking
    // forever.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        t.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    // A child killed by a signal counts as failed.
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    t.seconds = std::chrono::duration<double>(end - start).count();
    auto secs = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    t.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With an even count this is the upper middle: {1, 2, 3, 4} gives 3.
    return v[v.size() / 2];
}

} // namespace kit_bench
