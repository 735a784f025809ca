/*
 * Keeps one global progress state, reset by progress_init and armed by progress_start.
 * progress_update records bytes done. It redraws the terminal line at most every 100 ms, or at
 * once at a block's end, and sends a descriptor line only at a block's end. progress_counts only
 * stores the erase and program counts, which the next redraw shows. progress_finish sets done to
 * total for the final 100 line, and progress_end closes a showing line with a newline. Updates and
 * finishes before progress_start are ignored.
 */
#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace
{

using Clock = std::chrono::steady_clock;

struct Progress {
    bool line = false;
    int fd = -1;
    std::FILE *out = stdout;
    bool showing = false;
    bool started = false;
    uint64_t total = 0;
    uint64_t done = 0;
    uint64_t erased = 0;
    uint64_t programmed = 0;
    std::string last_line; // the last one sent to the progress descriptor
    Clock::time_point start;
    Clock::time_point shown;
};

Progress progress;

// Integer percent, truncated: 3 of 8 bytes gives 37. No total at all counts as complete, 100.
unsigned percent()
{
    return progress.total ? unsigned(progress.done * 100 / progress.total) : 100;
}

void show()
{
    const double seconds = std::chrono::duration<double>(Clock::now() - progress.start).count();
    // Rate in KiB per second since progress_start; it is 0 when no time has passed yet.
    const double rate = seconds > 0 ? double(progress.done) / 1024 / seconds : 0;
    // \r returns to the line's start, and \033[K erases what a longer earlier line left beyond the
    // new text.
    std::fprintf(progress.out,
                 "\r%3u%%  %llu of %llu bytes  %.1f KiB/s  %llu blocks erased  "
                 "%llu words programmed\033[K",
                 percent(), static_cast<unsigned long long>(progress.done),
                 static_cast<unsigned long long>(progress.total), rate,
                 static_cast<unsigned long long>(progress.erased),
                 static_cast<unsigned long long>(progress.programmed));
    std::fflush(progress.out);
    progress.showing = true;
    progress.shown = Clock::now();
}

// One line to the progress descriptor; a reader that went away is no
// reason to stop a write.
void send_line()
{
    if (progress.fd < 0)
        return;
    const std::string line = std::to_string(percent()) + " " + std::to_string(progress.done) + " " +
                             std::to_string(progress.total) + "\n";
    // Two block ends at the same done count would give the same line; only the first is sent.
    if (line == progress.last_line)
        return;
    // This is stored before writing, so a line that failed to go out is not tried again.
    progress.last_line = line;
    for (size_t at = 0; at < line.size();) {
        const ssize_t n = write(progress.fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

} // namespace

void progress_init(bool line, int progress_fd, std::FILE *line_out)
{
    // A fresh Progress drops any earlier run's state, including started and showing.
    progress = Progress{};
    progress.line = line;
    progress.fd = progress_fd;
    progress.out = line_out;
}

void progress_start(uint64_t total_bytes)
{
    progress.total = total_bytes;
    progress.done = 0;
    progress.start = Clock::now();
    progress.started = true;
    send_line();
    if (progress.line)
        show();
}

void progress_update(uint64_t done_bytes, bool step_end)
{
    if (!progress.started)
        return;
    progress.done = done_bytes;
    if (step_end)
        send_line();
    // A block's end always redraws; otherwise the line is redrawn only if 100 ms have passed since
    // the last draw.
    if (progress.line &&
        (step_end || Clock::now() - progress.shown >= std::chrono::milliseconds(100)))
        show();
}

void progress_counts(uint64_t blocks_erased, uint64_t words_programmed)
{
    progress.erased = blocks_erased;
    progress.programmed = words_programmed;
}

void progress_finish()
{
    if (!progress.started)
        return;
    progress.done = progress.total;
    send_line();
    if (progress.line)
        show();
}

void progress_end()
{
    if (!progress.showing)
        return;
    std::fputc('\n', progress.out);
    std::fflush(progress.out);
    progress.showing = false;
}
