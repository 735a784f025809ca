// The kernel interfaces that norlow.c uses, for the host. The window is a
// reserved range of address space with no access rights, so the module can
// reach the chip only through readw and writew, which route each cycle to
// the chip model.
#include "kernel_host.h"

#include <asm/io.h>
#include <asm/semaphore.h>
#include <linux/compiler.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace
{

// The only physical address __ioremap accepts; a mapping anywhere else fails.
constexpr unsigned long flash_phys = 0;

// All of the kernel's state sits in one value, so host_reset clears it, hooks and power cut
// included, by assigning a fresh Host.
struct Host {
    NorChip *chip = nullptr;
    bool map_fails = false;
    bool mapped = false;
    bool loaded = false;
    Major72 major72 = Major72::none;
    file_operations *ops = nullptr;
    std::string log;
    std::vector<BusCycle> cycles;
    uint64_t reads = 0;
    uint64_t waits = 0;
    uint64_t unlocked = 0;
    std::function<void(char, uint64_t)> fault_hook;
    std::function<void()> register_hook;
    uint64_t own_writes = 0;
    // Points at own_writes after host_reset, or at a counter that several processes share; writew
    // increments it through atomic_ref.
    uint64_t *writes = nullptr; // where write cycles are counted
    uint64_t cut_at = 0;        // 0: the power stays on
    uint64_t cut_seed = 0;
    std::function<void()> power_lost;
};

Host host;

// Semaphores of the module: one host-wide guard is plenty for the few the
// module has.
std::mutex sem_guard;
std::condition_variable sem_released;
int sem_waiters = 0;
// Kept per thread, so an access counts as unlocked only when the thread making it holds none of
// the module's semaphores.
thread_local int locks_held = 0;

uintptr_t window_base()
{
    // Reserved once per process with no access rights, so a direct dereference by the module
    // faults; the same base survives host_reset and every remap.
    static const uintptr_t base = [] {
        void *p = mmap(nullptr, flash_window_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("flashkm-sim: reserving the flash window");
            std::abort();
        }
        return reinterpret_cast<uintptr_t>(p);
    }();
    return base;
}

// The word index of a window access, or empty after reporting a fault.
std::optional<uint32_t> window_word(const volatile void *addr, char access)
{
    // An address below the base wraps to a huge offset, so one comparison rejects both sides of
    // the window; offset 0x1000000, one past the end, reports a fault.
    const uint64_t offset = reinterpret_cast<uintptr_t>(addr) - window_base();
    if (!host.mapped || offset >= flash_window_bytes) {
        if (host.fault_hook)
            host.fault_hook(access, offset);
        return std::nullopt;
    }
    if (locks_held == 0)
        ++host.unlocked;
    // Each bus word covers two bytes, so byte offset 0xAAA is word 0x555.
    return uint32_t(offset / 2);
}

} // namespace

extern "C" {

struct module __this_module = {"flashkm"};

u16 readw(const volatile void *addr)
{
    const auto word = window_word(addr, 'r');
    // A faulting read gives 0xFFFF and is not counted in reads.
    if (!word)
        return 0xFFFF;
    ++host.reads;
    return chip_read(*host.chip, *word);
}

void writew(u16 value, volatile void *addr)
{
    const auto word = window_word(addr, 'w');
    if (!word)
        return;
    // Cycles are numbered from 1 only while the module is loaded; before that the number is 0,
    // which never reaches a cut. With cut_at 3, cycles 1 and 2 go through, cycle 3 reaches the
    // chip as its last, and a cycle 4, counted after another process sharing the counter was cut,
    // only runs power_lost.
    const uint64_t number =
        host.loaded && host.writes ? std::atomic_ref<uint64_t>(*host.writes).fetch_add(1) + 1 : 0;
    if (host.cut_at == 0 || number < host.cut_at) {
        host.cycles.push_back({*word, value});
        chip_write(*host.chip, *word, value);
        return;
    }
    if (number == host.cut_at) {
        host.cycles.push_back({*word, value});
        chip_write_last(*host.chip, *word, value, host.cut_seed);
    }
    // Reached for the cut cycle and for any later one; a later one never reaches the chip.
    host.power_lost();
}

void *__ioremap(unsigned long phys_addr, size_t size, unsigned long, unsigned long)
{
    // Only one mapping exists at a time, and only of the whole window at flash_phys, so a second
    // map without an unmap fails.
    if (host.map_fails || host.mapped || phys_addr != flash_phys || size != flash_window_bytes)
        return nullptr;
    host.mapped = true;
    return reinterpret_cast<void *>(window_base());
}

void __iounmap(void *addr)
{
    // An address other than the base leaves the window mapped.
    if (host.mapped && reinterpret_cast<uintptr_t>(addr) == window_base())
        host.mapped = false;
}

void flashkm_host_spin(unsigned long loops)
{
    // A wait only adds to the chip's clock; busy operations end on status reads, not on this
    // clock.
    host.waits += loops;
    chip_tick(*host.chip, loops);
}

int printk(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so a copy is kept for the second pass, which writes the
    // text.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // An empty message or a format error (negative n) leaves the log as it was.
    if (n > 0) {
        const size_t at = host.log.size();
        // The extra byte holds the NUL that vsnprintf writes; the next resize trims it, so the log
        // holds only text.
        host.log.resize(at + size_t(n) + 1);
        std::vsnprintf(host.log.data() + at, size_t(n) + 1, fmt, again);
        host.log.resize(at + size_t(n));
    }
    va_end(again);
    return n;
}

int register_chrdev(unsigned int major, const char *, struct file_operations *fops)
{
    // Any other major fails with -EINVAL, 0 included, so no major is handed out dynamically.
    if (major != 72)
        return -EINVAL;
    if (host.major72 != Major72::none)
        return -EBUSY;
    host.major72 = Major72::flash_ctl;
    host.ops = fops;
    // Runs after the table is stored, so a registration made from the hook gets -EBUSY.
    if (host.register_hook)
        host.register_hook();
    return 0;
}

int unregister_chrdev(unsigned int major, const char *)
{
    // Whoever registered 72, including the other driver set by host_set_major_taken, is removed
    // here.
    if (major != 72 || host.major72 == Major72::none)
        return -EINVAL;
    host.major72 = Major72::none;
    host.ops = nullptr;
    return 0;
}

void down(struct semaphore *sem)
{
    std::unique_lock lock(sem_guard);
    ++sem_waiters;
    // The count is checked under the guard; sem_waiters counts the threads blocked here for
    // host_lock_waiters.
    sem_released.wait(lock, [sem] { return sem->count > 0; });
    --sem_waiters;
    --sem->count;
    ++locks_held;
}

void up(struct semaphore *sem)
{
    {
        std::lock_guard lock(sem_guard);
        ++sem->count;
        --locks_held;
    }
    // One condition variable serves every semaphore, so all waiters are woken and each one
    // rechecks its own count.
    sem_released.notify_all();
}

} // extern "C"

void host_reset(NorChip *chip)
{
    // Clears hooks, counters and the power cut too, so every setter must be called after this.
    host = Host{};
    host.chip = chip;
    host.writes = &host.own_writes;
}

void host_count_writes_in(uint64_t *counter)
{
    host.writes = counter;
}

uint64_t host_bus_writes()
{
    // atomic_ref because the counter can be memory that other processes write to as well.
    return host.writes ? std::atomic_ref<uint64_t>(*host.writes).load() : 0;
}

void host_set_power_cut(uint64_t at, uint64_t seed, std::function<void()> lost)
{
    host.cut_at = at;
    host.cut_seed = seed;
    host.power_lost = std::move(lost);
}

void host_set_map_fails(bool fails)
{
    host.map_fails = fails;
}

void host_set_major_taken()
{
    host.major72 = Major72::other;
}

void host_set_fault_hook(std::function<void(char, uint64_t)> hook)
{
    host.fault_hook = std::move(hook);
}

void host_set_register_hook(std::function<void()> hook)
{
    host.register_hook = std::move(hook);
}

int host_load()
{
    const int result = init_module();
    host.loaded = result == 0;
    return result;
}

bool host_loaded()
{
    return host.loaded;
}

void host_unload()
{
    cleanup_module();
    host.loaded = false;
}

std::optional<int> host_ioctl(unsigned int cmd, unsigned long arg)
{
    // Empty when nothing is registered, when another driver holds 72, or when the table has no
    // ioctl entry.
    if (host.major72 != Major72::flash_ctl || !host.ops->ioctl)
        return std::nullopt;
    // The module ignores which node and which open file a call comes through.
    return host.ops->ioctl(nullptr, nullptr, cmd, arg);
}

Major72 host_major72()
{
    return host.major72;
}

bool host_mapped()
{
    return host.mapped;
}

std::string host_ops_entries()
{
    const file_operations *ops = host.ops;
    if (!ops)
        return "";
    std::string names;
    auto add = [&](bool filled, const char *name) {
        if (!filled)
            return;
        if (!names.empty())
            names += ' ';
        names += name;
    };
    add(ops->owner == THIS_MODULE, "owner");
    // An owner that is set but is not this module is listed under a different name.
    add(ops->owner && ops->owner != THIS_MODULE, "foreign-owner");
    add(ops->llseek, "llseek");
    add(ops->read, "read");
    add(ops->write, "write");
    add(ops->ioctl, "ioctl");
    add(ops->unlocked_ioctl, "unlocked_ioctl");
    add(ops->compat_ioctl, "compat_ioctl");
    add(ops->mmap, "mmap");
    add(ops->open, "open");
    add(ops->release, "release");
    return names;
}

std::string host_take_log()
{
    return std::exchange(host.log, {});
}

std::vector<BusCycle> host_take_cycles()
{
    return std::exchange(host.cycles, {});
}

uint64_t host_take_reads()
{
    return std::exchange(host.reads, 0);
}

uint64_t host_take_waits()
{
    return std::exchange(host.waits, 0);
}

uint64_t host_unlocked_accesses()
{
    // Unlike the take functions, this count is not cleared when read; it runs from host_reset on.
    return host.unlocked;
}

int host_lock_waiters()
{
    std::lock_guard lock(sem_guard);
    return sem_waiters;
}
