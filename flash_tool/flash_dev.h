// The flash_ctl device as norflash uses it: one open descriptor, the ioctl
// numbering the module answers, and the chip's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FlashDev {
    int fd = -1;
    bool encoded = true; // the module answers FLASH_CTL_IOC(n); else the bare numbers
    uint32_t size = 0;   // bytes
};

constexpr uint32_t flash_block_bytes = 0x10000;

// Opens @node and sizes the chip, trying the encoded numbers first.
// Empty with the reason in @error if the node cannot be opened or the
// module reports size 0.
std::optional<FlashDev> flash_open(const std::string &node, std::string &error);
void flash_close(FlashDev &dev);

// Whether words can be programmed. The bare number 2 is FIGETBSZ to the
// VFS of newer kernels, so with a module that only answers the bare
// numbers it is issued only on a kernel before 2.6.13, the board's line.
bool flash_can_program(const FlashDev &dev, std::string &error);

// One ioctl call each. A read gives the word at the even @address or empty
// if the call failed; program and erase give whether the module reports
// success.
std::optional<uint16_t> flash_read(const FlashDev &dev, uint32_t address);
bool flash_program(const FlashDev &dev, uint32_t address, uint16_t word); // two calls
bool flash_block_erase(const FlashDev &dev, uint32_t address);

// Set by Ctrl-C; the tools check it between two ioctl calls.
bool flash_interrupted();
void flash_catch_interrupt();
