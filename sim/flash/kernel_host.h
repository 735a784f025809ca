// The host's kernel around the flash module: one 16 MiB window at physical
// address 0 wired to a chip model, major number 72, and the kernel log.
// Everything is process-wide, as it is in a kernel.
#pragma once

#include "nor_chip.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr uint64_t flash_window_bytes = 0x1000000;

enum class Major72 { none, flash_ctl, other };

struct BusCycle {
    uint32_t word; // word index in the window
    uint16_t value;
};

// A fresh kernel around @chip: nothing mapped, nothing registered, empty
// log and counters. The chip must outlive the kernel's use of it.
void host_reset(NorChip *chip);

// Faults to inject into the next load.
void host_set_map_fails(bool fails);
void host_set_major_taken(); // another driver holds major 72

// Called at once for every access outside the window (or to it while it is
// not mapped): 'r' or 'w' and the byte offset from the window's start.
void host_set_fault_hook(std::function<void(char access, uint64_t offset)> hook);
// Called inside register_chrdev once major 72 has been given out, as if
// another caller came in right then.
void host_set_register_hook(std::function<void()> hook);

// Write cycles made while the module is loaded are counted in @counter
// from now on (device mode shares one between processes); by default the
// host counts them itself.
void host_count_writes_in(uint64_t *counter);
uint64_t host_bus_writes();

// The power fails right after write cycle @at as counted above: the chip
// is left as that cycle leaves it (chip_write_last, with @seed), then
// @lost runs, which is to end the process. A write cycle counted after
// @at (the power was cut by another process) runs @lost at once.
void host_set_power_cut(uint64_t at, uint64_t seed, std::function<void()> lost);

// The module's load step; its result. The module counts as loaded after 0.
int host_load();
bool host_loaded();
void host_unload();

// One ioctl call through major 72; empty when major 72 does not lead to
// the module.
std::optional<int> host_ioctl(unsigned int cmd, unsigned long arg);

Major72 host_major72();
bool host_mapped();
// The filled entries of the registered operations table by name, e.g.
// "owner ioctl"; "owner" only when it names this module.
std::string host_ops_entries();

// What happened since the previous call of the same function.
std::string host_take_log();
std::vector<BusCycle> host_take_cycles();
uint64_t host_take_reads();
uint64_t host_take_waits();

// Bus cycles made while the calling thread held no lock of the module.
uint64_t host_unlocked_accesses();
// Threads waiting for a lock of the module right now.
int host_lock_waiters();
