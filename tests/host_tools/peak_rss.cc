// peak-rss: runs a program and writes the peak resident set size of that
// program alone, in KiB, to a report file.
//
//   peak-rss <report file> <program> [arguments...]
//
// A child started with vfork or posix_spawn leaves with at least its
// parent's own peak, which from a test or benchmark process hides the
// figure of a small program. This launcher is itself small, so the figure
// it reports is the program's. Exits with the program's status (128 + the
// signal number if it was killed), or 125 if it could not run it.
#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: peak-rss <report file> <program> [arguments...]\n", stderr);
        return 125;
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::perror(argv[2]);
        return 125;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 125;
        }
    }
    FILE *report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(report) != 0) {
        std::perror(argv[1]);
        return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
