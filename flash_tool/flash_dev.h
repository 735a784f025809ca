// The flash_ctl device as norflash uses it: one open descriptor, the ioctl
// numbering the module answers, and the part of the chip it can reach.
// Every call to the module goes through FlashDev::call, the one seam that
// tests replace with the module running in-process.
#pragma once

#include "block_plan.h"

#include <cstdint>
#include <optional>
#include <string>

// One ioctl call: the module's result, or a negative value when the call
// itself failed.
using FlashCall = long (*)(int fd, unsigned long request, unsigned long arg);

struct FlashDev {
    int fd = -1;
    FlashCall call = nullptr;
    bool encoded = true;    // the module answers FLASHKM_IOC(n); else the bare numbers
    uint32_t chip = 0;      // bytes, as the chip reports
    uint32_t size = 0;      // bytes norflash uses: the chip within the module's window
    unsigned long rdev = 0; // the node's device number, for the journal
};

// The module maps 16 MiB at physical 0; a larger chip is reached only there.
constexpr uint32_t module_window_bytes = 0x1000000;

// Opens @node and sizes the chip, trying the encoded numbers first. Empty
// with the reason in @error if the node cannot be opened, is not the
// module's device, or the module reports size 0.
std::optional<FlashDev> flash_open(const std::string &node, std::string &error);
// Sizes the chip behind an open @fd through @call (the seam for tests).
std::optional<FlashDev> flash_attach(int fd, FlashCall call, const std::string &node,
                                     std::string &error);
void flash_close(FlashDev &dev);

// Whether words can be programmed. The bare number 2 is FIGETBSZ to the
// VFS of newer kernels, so with a module that only answers the bare
// numbers it is issued only on a kernel before 2.6.13 (by @kernel_release,
// as uname gives it), the board's line.
bool flash_can_program(const FlashDev &dev, const std::string &kernel_release,
                       std::string &error);

// One ioctl call each. A read gives the word at the even @address or empty
// if the call failed; program and erase give whether the module reports
// success.
std::optional<uint16_t> flash_read(const FlashDev &dev, uint32_t address);
bool flash_program(const FlashDev &dev, uint32_t address, uint16_t word); // two calls
bool flash_block_erase(const FlashDev &dev, uint32_t address);
