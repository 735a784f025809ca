// What flashkm-sim hands the library it preloads into PROGRAM in device
// mode: environment variable names and the shared counters' layout.
#pragma once

#include "flash_ctl.h"

#include <cstdint>

// The option words before "--", separated by device_settings_separator.
constexpr char device_settings_env[] = "FLASHKM_SIM_SETTINGS";
constexpr char device_settings_separator = '\x1f';
// The device number the node shows to fstat: the module's major, and a
// minor of each image file's own, from the file's device and inode, so
// that a program can tell one image's chip from another's.
constexpr unsigned node_major = 72;
constexpr unsigned node_minor(uint64_t image_dev, uint64_t image_ino)
{
    const uint64_t x = image_ino * 0x9E3779B97F4A7C15ull ^ image_dev;
    return unsigned((x ^ x >> 29 ^ x >> 47) & 0xFFFFF); // the kernel's 20 bits
}

// The descriptor of the DeviceStats that all of PROGRAM's processes share.
constexpr char device_stats_fd_env[] = "FLASHKM_SIM_STATS_FD";

struct DeviceStats {
    uint64_t encoded[FLASHKM_LAST + 1]; // ioctl calls by command, under FLASHKM_IOC(n)
    uint64_t bare[FLASHKM_LAST + 1];    // ... under the bare numbers 0-7
    uint64_t other;                     // under any other number
    uint64_t busy;       // the chip model's clock: busy-wait iterations of the module
    uint64_t bus_writes; // write cycles on the chip since the module loaded, in all processes
    uint64_t power_lost; // set once a power cut has happened
    char cut_text[64];   // what it interrupted (chip_cut_text)
    uint64_t erases;     // block or sector erase commands given
    uint64_t erase_cycles[64]; // the bus write that started each of the first 64
};
