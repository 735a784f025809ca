// The library flashkm-sim preloads into PROGRAM in device mode. Opening the
// node gives a descriptor (of /dev/null underneath) whose ioctl calls go to
// the module's ioctl entry on the chip model; the module loads at the first
// open. The chip's words live in the image file, mapped shared, so that
// every finished program or erase is in the file even if PROGRAM is killed.
// fstat on the node shows a device number of the image's own (device_link.h).
// flock on the node locks the image file, so that programs sharing the
// image under separate runs keep out of each other's way; each one that
// gets a lock sees the chip as the others left it. Every other file and
// call passes through untouched.
#include "device_link.h"
#include "flash_ctl.h"
#include "host_boot.h"
#include "kernel_host.h"
#include "sim_options.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The image holds the chip little-endian, and so does memory here.
static_assert(std::endian::native == std::endian::little);

namespace
{

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using FcntlFn = int (*)(int, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using FlockFn = int (*)(int, int);

// One open of the node, shared by its copies: the image file opened beside
// it holds the open's flock locks, and is closed with the last copy.
struct NodeOpen {
    int image_fd;
    explicit NodeOpen(int fd) : image_fd(fd) {}
    NodeOpen(const NodeOpen &) = delete;
    NodeOpen &operator=(const NodeOpen &) = delete;
    ~NodeOpen() { real<CloseFn>("close")(image_fd); }
};

struct Device {
    bool active = false; // started by flashkm-sim
    SimOptions opts;
    bool load_tried = false;
    bool ready = false; // the module answers on major 72
    NorChip chip;
    int log_fd = -1;
    dev_t node_rdev = 0; // what fstat shows for the node
    DeviceStats *stats = nullptr;
    std::map<int, std::shared_ptr<NodeOpen>> fds; // descriptors open on the node
    std::recursive_mutex guard;
};

Device &device()
{
    static Device *d = [] {
        auto *dev = new Device; // lives as long as the process; nothing to tear down
        const char *settings = std::getenv(device_settings_env);
        if (!settings)
            return dev;
        std::vector<std::string> words;
        std::string word;
        for (const char *p = settings;; ++p) {
            if (*p == device_settings_separator || !*p) {
                if (!word.empty() || *p)
                    words.push_back(word);
                word.clear();
                if (!*p)
                    break;
            } else {
                word += *p;
            }
        }
        std::string error;
        if (auto opts = parse_sim_options(words, error)) {
            dev->opts = std::move(*opts);
            dev->active = !dev->opts.image.empty();
        }
        if (const char *fd = std::getenv(device_stats_fd_env)) {
            void *p = mmap(nullptr, sizeof(DeviceStats), PROT_READ | PROT_WRITE, MAP_SHARED,
                           std::atoi(fd), 0);
            if (p != MAP_FAILED)
                dev->stats = static_cast<DeviceStats *>(p);
        }
        return dev;
    }();
    return *d;
}

void flush_log(Device &d)
{
    const std::string log = host_take_log();
    for (size_t done = 0; d.log_fd >= 0 && done < log.size();) {
        const ssize_t n = write(d.log_fd, log.data() + done, log.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
}

bool power_is_lost(const Device &d)
{
    return d.stats && std::atomic_ref<uint64_t>(d.stats->power_lost).load() != 0;
}

// As at a power loss: what the chip holds is in the image file, and the
// process ends without a step of its own.
[[noreturn]] void lose_power(Device &d)
{
    // The process whose cycle cut the power says what it interrupted.
    if (d.stats && d.chip.mode == NorMode::off) {
        const std::string what = chip_cut_text(d.chip);
        what.copy(d.stats->cut_text, sizeof d.stats->cut_text - 1);
    }
    if (d.stats)
        std::atomic_ref<uint64_t>(d.stats->power_lost).store(1);
    if (d.chip.mirror)
        msync(d.chip.mirror, d.chip.array.size() * sizeof(uint16_t), MS_SYNC);
    kill(getpid(), SIGKILL);
    _exit(128 + SIGKILL); // not reached
}

// Another process of PROGRAM cut the power: this one goes too.
void die_if_power_lost(Device &d)
{
    if (power_is_lost(d))
        lose_power(d);
}

// Our own descriptors in PROGRAM stay above 2: one of its standard ones
// that it closed must not turn into the image or the log.
int above_stdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int high = real<FcntlFn>("fcntl")(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    real<CloseFn>("close")(fd);
    return high;
}

// Puts the pages holding @words on the image's disk before the chip
// operation that changed them is seen to end, as a NOR chip keeps it.
void sync_words(uint16_t *words, uint32_t count)
{
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(words) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(words + count);
    msync(reinterpret_cast<void *>(first), end - first, MS_SYNC);
}

// Maps the image and loads the module over it, once per process.
void load_module(Device &d)
{
    d.load_tried = true;
    const int fd = above_stdio(real<OpenFn>("open")(d.opts.image.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {
    };
    if (fd < 0 || fstat(fd, &st) != 0)
        return;
    d.node_rdev = makedev(node_major, node_minor(st.st_dev, st.st_ino));
    void *words = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    real<CloseFn>("close")(fd);
    if (words == MAP_FAILED)
        return;

    NorConfig config = d.opts.chip;
    config.size = uint32_t(st.st_size);
    chip_init(d.chip, config);
    chip_mirror(d.chip, static_cast<uint16_t *>(words));
    if (d.opts.sync_image)
        d.chip.mirror_changed = sync_words;
    if (!d.opts.log.empty())
        d.log_fd = above_stdio(real<OpenFn>("open")(
            d.opts.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    host_boot(d.chip, d.opts, d.stats ? &d.stats->bus_writes : nullptr, [&d] { lose_power(d); });
    host_load();
    flush_log(d);
    host_take_cycles();
    d.ready = host_major72() == Major72::flash_ctl;
}

// The node is known by the path PROGRAM was told, as typed.
bool is_node(const char *path)
{
    const Device &d = device();
    return d.active && path && d.opts.node == path;
}

int open_node(int flags)
{
    Device &d = device();
    std::lock_guard lock(d.guard);
    die_if_power_lost(d);
    if (!d.load_tried)
        load_module(d);
    if (!d.ready) {
        errno = ENXIO;
        return -1;
    }
    const int image_fd =
        above_stdio(real<OpenFn>("open")(d.opts.image.c_str(), O_RDONLY | O_CLOEXEC));
    if (image_fd < 0)
        return -1;
    const int fd = real<OpenFn>("open")("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        const int error = errno;
        real<CloseFn>("close")(image_fd);
        errno = error;
        return -1;
    }
    d.fds[fd] = std::make_shared<NodeOpen>(image_fd);
    return fd;
}

// The image descriptor that carries the locks of node descriptor @fd; -1
// when @fd is not on the node.
int lock_fd(int fd)
{
    Device &d = device();
    if (!d.active)
        return -1;
    std::lock_guard lock(d.guard);
    const auto found = d.fds.find(fd);
    return found == d.fds.end() ? -1 : found->second->image_fd;
}

bool is_device_fd(int fd)
{
    Device &d = device();
    if (!d.active)
        return false;
    std::lock_guard lock(d.guard);
    return d.fds.count(fd) != 0;
}

// After @newfd became a copy of @oldfd (or stopped being anything).
void track_copy(int oldfd, int newfd)
{
    Device &d = device();
    if (!d.active || newfd < 0)
        return;
    std::lock_guard lock(d.guard);
    if (const auto found = d.fds.find(oldfd); found != d.fds.end())
        d.fds[newfd] = found->second;
    else
        d.fds.erase(newfd);
}

// Notes the write cycles among @cycles (the first being bus write @first)
// that end a block or sector erase command, which starts the erase.
void note_erases(Device &d, const std::vector<BusCycle> &cycles, uint64_t first)
{
    constexpr uint8_t command[] = {0x80, 0xAA, 0x55, 0x30};
    for (size_t i = std::size(command) - 1; d.stats && i < cycles.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < std::size(command); ++k)
            match = match && (cycles[i + 1 + k - std::size(command)].value & 0xFF) == command[k];
        if (!match)
            continue;
        const uint64_t n = std::atomic_ref<uint64_t>(d.stats->erases).fetch_add(1);
        if (n < std::size(d.stats->erase_cycles))
            d.stats->erase_cycles[n] = first + i;
    }
}

constexpr unsigned int encoded_first = FLASHKM_IOC(0);
constexpr unsigned int encoded_last = FLASHKM_IOC(FLASHKM_LAST);

int device_ioctl(unsigned long request, unsigned long arg)
{
    Device &d = device();
    std::lock_guard lock(d.guard);
    die_if_power_lost(d);
    const unsigned int cmd = unsigned(request);
    const bool encoded = cmd >= encoded_first && cmd <= encoded_last;
    if (d.stats)
        ++(encoded               ? d.stats->encoded[cmd - encoded_first]
           : cmd <= FLASHKM_LAST ? d.stats->bare[cmd]
                                 : d.stats->other);

    if (encoded && d.opts.bare_only)
        return 0;
    const uint64_t first_cycle = host_bus_writes() + 1;
    const auto result = host_ioctl(cmd, arg);
    flush_log(d);
    note_erases(d, host_take_cycles(), first_cycle);
    if (d.stats)
        d.stats->busy = d.chip.clock;
    if (!result) {
        errno = ENODEV;
        return -1;
    }
    return *result;
}

bool takes_mode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// The node's own device number in place of /dev/null's.
template <typename Stat> void show_node(int fd, Stat *st)
{
    if (is_device_fd(fd)) {
        Device &d = device();
        std::lock_guard lock(d.guard);
        st->st_rdev = d.node_rdev;
    }
}

} // namespace

extern "C" {

// The mode argument is there only when the flags ask for one.
#define OPTIONAL_MODE(flags, mode)                                                                 \
    mode_t mode = 0;                                                                               \
    if (takes_mode(flags)) {                                                                       \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = va_arg(ap, mode_t);                                                                 \
        va_end(ap);                                                                                \
    }

#define FORWARD_OPEN(name)                                                                         \
    int name(const char *path, int flags, ...)                                                     \
    {                                                                                              \
        OPTIONAL_MODE(flags, mode);                                                                \
        if (is_node(path))                                                                         \
            return open_node(flags);                                                               \
        static const auto next = real<OpenFn>(#name);                                              \
        return next(path, flags, mode);                                                            \
    }

#define FORWARD_OPENAT(name)                                                                       \
    int name(int dirfd, const char *path, int flags, ...)                                          \
    {                                                                                              \
        OPTIONAL_MODE(flags, mode);                                                                \
        if (is_node(path))                                                                         \
            return open_node(flags);                                                               \
        static const auto next = real<OpenatFn>(#name);                                            \
        return next(dirfd, path, flags, mode);                                                     \
    }

FORWARD_OPEN(open)
FORWARD_OPEN(open64)
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)

// The checking variants that fortified programs call.
int __open_2(const char *path, int flags)
{
    return open(path, flags);
}
int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}
int __openat_2(int dirfd, const char *path, int flags)
{
    return openat(dirfd, path, flags);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
    return openat64(dirfd, path, flags);
}

int close(int fd)
{
    static const auto next = real<CloseFn>("close");
    if (Device &d = device(); d.active) {
        std::lock_guard lock(d.guard);
        d.fds.erase(fd);
    }
    return next(fd);
}

int dup(int fd) noexcept
{
    static const auto next = real<DupFn>("dup");
    const int copy = next(fd);
    track_copy(fd, copy);
    return copy;
}

int dup2(int fd, int fd2) noexcept
{
    static const auto next = real<Dup2Fn>("dup2");
    const int copy = next(fd, fd2);
    if (fd != fd2)
        track_copy(fd, copy);
    return copy;
}

int dup3(int fd, int fd2, int flags) noexcept
{
    static const auto next = real<Dup3Fn>("dup3");
    const int copy = next(fd, fd2, flags);
    track_copy(fd, copy);
    return copy;
}

#define FORWARD_FCNTL(name)                                                                        \
    int name(int fd, int cmd, ...)                                                                 \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, cmd);                                                                         \
        void *arg = va_arg(ap, void *);                                                            \
        va_end(ap);                                                                                \
        static const auto next = real<FcntlFn>(#name);                                             \
        const int result = next(fd, cmd, arg);                                                     \
        if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)                                              \
            track_copy(fd, result);                                                                \
        return result;                                                                             \
    }

FORWARD_FCNTL(fcntl)
FORWARD_FCNTL(fcntl64)

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (is_device_fd(fd))
        return device_ioctl(request, arg);
    static const auto next = real<IoctlFn>("ioctl");
    return next(fd, request, arg);
}

int flock(int fd, int operation) noexcept
{
    static const auto next = real<FlockFn>("flock");
    const int image_fd = lock_fd(fd);
    if (image_fd < 0)
        return next(fd, operation);
    // Not under the device's guard: the call may wait for another program.
    const int result = next(image_fd, operation);
    if (result == 0 && !(operation & LOCK_UN)) {
        Device &d = device();
        std::lock_guard lock(d.guard);
        chip_reload(d.chip);
    }
    return result;
}

#define FORWARD_FSTAT(name, type)                                                                  \
    int name(int fd, struct type *st) noexcept                                                     \
    {                                                                                              \
        static const auto next = real<int (*)(int, struct type *)>(#name);                         \
        const int result = next(fd, st);                                                           \
        if (result == 0)                                                                           \
            show_node(fd, st);                                                                     \
        return result;                                                                             \
    }

FORWARD_FSTAT(fstat, stat)
FORWARD_FSTAT(fstat64, stat64)

} // extern "C"
