// Reading, writing and comparing ranges of the flash, word by word through
// the module, with the rules that keep everything outside a range intact.
#pragma once

#include "flash_dev.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class Outcome { done, failed, interrupted };

struct WriteStats {
    uint64_t blocks_erased = 0;
    uint64_t words_programmed = 0; // the range's and, after an erase, the kept ones
    uint64_t words_right = 0;      // of the range, already holding what it should
};

// Makes the flash at @offset (even) hold @data, inside the chip. Works in
// 64 KiB blocks: a block is erased only if some word needs a bit to go from
// 0 to 1, and then its words outside the range are read first and
// programmed back at once; only words that differ are programmed; every
// word of the range is read back. The other byte of a last, odd word keeps
// its value. On failure or interruption @message says what happened and
// what state the flash is in.
Outcome write_range(const FlashDev &dev, uint32_t offset, std::span<const uint8_t> data,
                    WriteStats &stats, std::string &message);

// Copies @length bytes at @offset (any) into @out.
Outcome read_range(const FlashDev &dev, uint32_t offset, uint32_t length, std::vector<uint8_t> &out,
                   std::string &message);

// Compares the flash at @offset with @data; @first_difference is the
// offset of the first byte that differs, or empty.
Outcome compare_range(const FlashDev &dev, uint32_t offset, std::span<const uint8_t> data,
                      std::optional<uint32_t> &first_difference, std::string &message);

// "0x012345" for messages.
std::string hex_offset(uint64_t offset);
