#include "interrupts.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};

InterruptTexts texts{};
const char *volatile output_name = nullptr;

void write_text(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Ends the process here and now: the streams are never touched again, and
// the open file goes with the process.
extern "C" void on_interrupt(int)
{
    const char *name = output_name;
    if (name == nullptr)
        write_text(texts.plain);
    else if (unlink(name) == 0 || errno == ENOENT) // a failed run may have removed it
        write_text(texts.removed);
    else
        write_text(texts.failed);
    _exit(1);
}

sigset_t caught_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : caught)
        sigaddset(&set, sig);
    return set;
}

} // namespace

void catch_interrupts(const InterruptTexts &prepared)
{
    texts = prepared;
    struct sigaction action {
    };
    action.sa_handler = on_interrupt;
    // One handler at a time: a second signal waits for the first to finish.
    action.sa_mask = caught_set();
    for (int sig : caught) {
        struct sigaction before {
        };
        // As under nohup: what the caller chose to ignore stays ignored.
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void hold_interrupts()
{
    sigset_t set = caught_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

FILE *open_output(const char *name)
{
    // A new file is made at once. Opening one that is there may wait (a FIFO
    // nobody reads), so interrupts are let through meanwhile: nothing is
    // made or truncated yet, and they end the run with nothing to remove.
    for (int tries = 0; tries < 16; ++tries) {
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
        if (fd < 0 && errno == EEXIST) {
            sigset_t set = caught_set();
            sigprocmask(SIG_UNBLOCK, &set, nullptr);
            do
                fd = open(name, O_WRONLY | O_NOCTTY);
            while (fd < 0 && errno == EINTR);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            if (fd < 0 && errno == ENOENT)
                continue; // removed meanwhile: made anew
            struct stat st {
            };
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
                close(fd);
                return nullptr;
            }
        }
        if (fd < 0)
            return nullptr;
        FILE *stream = fdopen(fd, "wb");
        if (stream == nullptr)
            close(fd);
        return stream;
    }
    return nullptr;
}

void guard_output(const char *name)
{
    output_name = name;
    sigset_t set = caught_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
