// What one 64 KiB block needs: a pure decision from what the block holds
// and what is wanted in it, made before anything touches the flash.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

constexpr uint32_t flash_block_bytes = 0x10000;
constexpr uint32_t block_words_max = flash_block_bytes / 2;

// A word whose bits under @mask must survive an erase of its block.
struct KeptWord {
    uint32_t address; // even byte address
    uint16_t value;
    uint16_t mask; // 0xffff, or one byte of an odd end of a range
    bool operator==(const KeptWord &) const = default;
};

// A word the write programs only once every other word of it is programmed
// and verified; until then it reads erased.
struct HeldWord {
    uint32_t address; // even byte address
    uint16_t value;
    bool operator==(const HeldWord &) const = default;
};

struct BlockPlan {
    uint32_t start = 0;            // the block's first byte address
    bool erase = false;            // some wanted bit goes from 0 to 1
    uint32_t erase_at = 0;         // the address the module is given
    std::vector<KeptWord> kept;    // programmed back after the erase
    std::vector<uint16_t> program; // word indexes in the block, ascending
    std::vector<uint16_t> want;    // every word of the block as it should end
    uint32_t words_right = 0;      // range words already holding their value
    std::vector<HeldWord> last;    // left erased, for the write to program at its end
};

// Per word of @count words at @start, the mask of its bits outside the
// range [@offset, @end).
std::vector<uint16_t> keep_mask(uint32_t start, size_t count, uint64_t offset, uint64_t end);

// The words wanted in the block at @start that holds @now (one per word):
// the bytes of @data placed at @offset, @now's bytes elsewhere. @keep gets
// keep_mask of the range.
void wanted_words(uint32_t start, std::span<const uint16_t> now, uint64_t offset,
                  std::span<const uint8_t> data, std::vector<uint16_t> &want,
                  std::vector<uint16_t> &keep);

// Whether the plan changes anything on the flash.
inline bool changes(const BlockPlan &plan)
{
    return plan.erase || !plan.program.empty();
}

// The plan for the block at @start (a multiple of 64 KiB) holding @now and
// meant to hold @want. @keep marks the bits outside the range (they go to
// the journal when an erase takes them). The module erases the lowest and
// the highest 64 KiB with all their boot sectors only when given the
// block's first address, so that is the address every erase uses.
//
// @last are indexes of range words to program last (an image's length
// word). When the block changes anything, or @hold_anyway, the plan leaves
// them erased and returns them with their wanted values in `last`, counted
// neither as programmed nor as right; a block with nothing to do holds
// nothing.
BlockPlan plan_block(uint32_t start, std::span<const uint16_t> now, std::span<const uint16_t> want,
                     std::span<const uint16_t> keep, std::span<const uint16_t> last = {},
                     bool hold_anyway = false);

// Whether programming @value over @now gives @value: no bit goes 0 -> 1.
constexpr bool programmable(uint16_t now, uint16_t value)
{
    return (value & ~now & 0xFFFF) == 0;
}
