#include "progress.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{

using Clock = std::chrono::steady_clock;

struct Progress {
    Verbosity verbosity = Verbosity::summary;
    std::string phase; // showing on the terminal; empty: no line open
    uint64_t total = 0;
    uint64_t done = 0;
    Clock::time_point start;
    Clock::time_point shown;
};

Progress progress;

void show()
{
    const double seconds = std::chrono::duration<double>(Clock::now() - progress.start).count();
    const double rate = seconds > 0 ? double(progress.done) / 1024 / seconds : 0;
    const unsigned percent = progress.total ? unsigned(progress.done * 100 / progress.total) : 100;
    std::printf("\r%-11s %3u%%  %llu of %llu bytes  %.1f KiB/s\033[K", progress.phase.c_str(),
                percent, static_cast<unsigned long long>(progress.done),
                static_cast<unsigned long long>(progress.total), rate);
    std::fflush(stdout);
    progress.shown = Clock::now();
}

} // namespace

void progress_init(Verbosity verbosity)
{
    progress = Progress{};
    progress.verbosity = verbosity;
}

void progress_phase(std::string_view name, uint64_t total_bytes)
{
    progress_end();
    if (progress.verbosity != Verbosity::terminal)
        return;
    progress.phase = name;
    progress.total = total_bytes;
    progress.done = 0;
    progress.start = Clock::now();
    show();
}

void progress_update(uint64_t done_bytes)
{
    if (progress.phase.empty())
        return;
    progress.done = done_bytes;
    if (done_bytes >= progress.total ||
        Clock::now() - progress.shown >= std::chrono::milliseconds(100))
        show();
}

void progress_end()
{
    if (progress.phase.empty())
        return;
    show();
    std::fputc('\n', stdout);
    std::fflush(stdout);
    progress.phase.clear();
}

void progress_summary(const char *format, ...)
{
    progress_end();
    if (progress.verbosity == Verbosity::quiet)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
