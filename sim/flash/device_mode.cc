#include "device_mode.h"

#include "device_link.h"
#include "sim_script.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace
{

bool fail(const std::string &what, int error = 0)
{
    std::fprintf(stderr, "flashkm-sim: %s%s%s\n", what.c_str(), error ? ": " : "",
                 error ? std::strerror(error) : "");
    return false;
}

// A missing image becomes an erased chip; an existing one must fit the chip.
bool prepare_image(const SimOptions &opts)
{
    int fd = open(opts.image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(opts.image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail(opts.image, errno);
        const std::vector<char> erased(opts.chip.size, char(0xFF));
        const bool ok = write(fd, erased.data(), erased.size()) == ssize_t(erased.size()) ||
                        fail(opts.image, errno ? errno : ENOSPC);
        close(fd);
        return ok;
    }
    if (fd < 0)
        return fail(opts.image, errno);
    struct stat st {
    };
    bool ok = fstat(fd, &st) == 0 || fail(opts.image, errno);
    if (ok && !S_ISREG(st.st_mode))
        ok = fail(opts.image + ": not a regular file");
    else if (ok && opts.size_given && st.st_size != off_t(opts.chip.size))
        ok = fail(opts.image + ": " + std::to_string(st.st_size) + " bytes, but the chip has " +
                  std::to_string(opts.chip.size));
    else if (ok && !nor_size_ok(st.st_size))
        ok = fail(opts.image + ": " + std::to_string(st.st_size) +
                  " bytes is no chip size (a power of two from 64K to 32M)");
    close(fd);
    return ok;
}

bool check_log(const std::string &path)
{
    if (path.empty())
        return true;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(path, errno);
    close(fd);
    return true;
}

std::string device_library()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return (self.parent_path() / FLASHKM_DEVICE_LIBRARY).lexically_normal().string();
}

std::string joined_settings(const std::vector<std::string> &words)
{
    std::string text;
    for (const auto &w : words) {
        if (!text.empty())
            text += device_settings_separator;
        text += w;
    }
    return text;
}

// Shared counters the library fills in (and the count of write cycles that
// a power cut goes by). Above 2, so that a standard descriptor PROGRAM
// finds closed stays closed, and closed on exec but in PROGRAM (see below).
int make_stats_fd()
{
    int fd = memfd_create("flashkm-stats", MFD_CLOEXEC);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = high;
    }
    if (fd >= 0 && ftruncate(fd, sizeof(DeviceStats)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One line per command with its calls under either numbering, then the
// calls under other numbers, the chip's busy time, the bus write cycles,
// PROGRAM's peak resident memory, and the erases with the bus write that
// started each (the first 64).
bool write_stats(const std::string &path, int fd, const rusage &usage)
{
    DeviceStats stats{};
    if (pread(fd, &stats, sizeof stats, 0) != ssize_t(sizeof stats))
        return fail("reading the counters", errno);
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out)
        return fail(path, errno);
    for (size_t n = 0; n < std::size(ioctl_names); ++n)
        std::fprintf(out, "%.*s encoded %llu bare %llu\n", int(ioctl_names[n].size()),
                     ioctl_names[n].data(), static_cast<unsigned long long>(stats.encoded[n]),
                     static_cast<unsigned long long>(stats.bare[n]));
    std::fprintf(out, "other %llu\nbusy %llu\nbus_writes %llu\npeak_kib %ld\n",
                 static_cast<unsigned long long>(stats.other),
                 static_cast<unsigned long long>(stats.busy),
                 static_cast<unsigned long long>(stats.bus_writes), usage.ru_maxrss);
    std::fprintf(out, "erases %llu\nerase_cycles", static_cast<unsigned long long>(stats.erases));
    for (uint64_t n = 0; n < stats.erases && n < std::size(stats.erase_cycles); ++n)
        std::fprintf(out, " %llu", static_cast<unsigned long long>(stats.erase_cycles[n]));
    std::fputs("\n", out);
    return std::fclose(out) == 0 || fail(path, errno);
}

// After a power cut, the line that says so.
void report_power_cut(int stats_fd, uint64_t cut)
{
    DeviceStats stats{};
    if (pread(stats_fd, &stats, sizeof stats, 0) != ssize_t(sizeof stats) || !stats.power_lost)
        return;
    stats.cut_text[sizeof stats.cut_text - 1] = '\0';
    std::fputs(power_cut_line(cut, stats.cut_text).c_str(), stderr);
}

} // namespace

int run_device_mode(const SimOptions &opts)
{
    if (!prepare_image(opts) || !check_log(opts.log))
        return 1;
    const std::string library = device_library();
    if (library.empty() || access(library.c_str(), R_OK) != 0) {
        fail("cannot find the device library " + library, errno);
        return 1;
    }

    const int stats_fd = make_stats_fd();
    if (stats_fd < 0) {
        fail("counters", errno);
        return 1;
    }

    std::string preload = library;
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // PROGRAM may change its folder before it opens the node; a later
    // option overrides an earlier one.
    std::vector<std::string> settings = opts.settings;
    for (const auto &[name, path] : {std::pair{"--image", &opts.image}, {"--log", &opts.log}})
        if (!path->empty())
            settings.insert(settings.end(), {name, std::filesystem::absolute(*path).string()});
    setenv(device_settings_env, joined_settings(settings).c_str(), 1);
    setenv(device_stats_fd_env, std::to_string(stats_fd).c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // The library then carries the sanitizer runtime in front of the program's.
    std::string asan = "verify_asan_link_order=0";
    if (const char *old = std::getenv("ASAN_OPTIONS"); old && *old)
        asan = std::string(old) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif

    // Like a shell running a job, Ctrl-C is the program's to answer.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        // The counters are the one descriptor of ours PROGRAM gets.
        fcntl(stats_fd, F_SETFD, 0);
        std::vector<char *> argv;
        for (const auto &a : opts.program)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "flashkm-sim: %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        fail("fork", errno);
        return 1;
    }
    int wstatus = 0;
    // PROGRAM's own figures, with those of the processes it waited for.
    rusage usage{};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);

    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                          : 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    if (!opts.stats.empty())
        write_stats(opts.stats, stats_fd, usage);
    if (opts.power_cut)
        report_power_cut(stats_fd, opts.power_cut);
    close(stats_fd);
    return status;
}
