// Carries out one block's plan on the device: journal, erase, program-back
// of the kept words, journal removed, the range's words programmed, every
// changed word read back.
#pragma once

#include "block_plan.h"
#include "flash_dev.h"
#include "journal.h"

#include <cstdint>
#include <string>
#include <vector>

enum class Outcome { done, failed, interrupted };

struct WriteStats {
    uint64_t blocks_erased = 0;
    uint64_t words_programmed = 0; // the range's and, after an erase, the kept ones
    uint64_t words_right = 0;      // of the range, already holding what it should
};

struct Writer {
    const FlashDev *dev = nullptr;
    std::string journal = default_journal;
    WriteStats stats;
};

// The words of the block at @start that lie below the device's size.
bool read_block(const FlashDev &dev, uint32_t start, std::vector<uint16_t> &now,
                std::string &message);

bool run_block(Writer &writer, const BlockPlan &plan, std::string &message);

// Puts the words of @journal back into its block; the journal is gone after.
bool restore_journal(Writer &writer, const Journal &journal, std::string &message);

// "0x012345" for messages, and "0x010000-0x01ffff" for a block.
std::string hex_offset(uint64_t offset);
std::string block_range(uint32_t start);
