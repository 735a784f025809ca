#include "block_plan.h"

void wanted_words(uint32_t start, std::span<const uint16_t> now, uint64_t offset,
                  std::span<const uint8_t> data, std::vector<uint16_t> &want,
                  std::vector<uint16_t> &keep)
{
    want.assign(now.begin(), now.end());
    keep.assign(now.size(), 0xFFFF);
    const uint64_t end = offset + data.size();
    for (size_t i = 0; i < now.size(); ++i) {
        for (uint32_t b = 0; b < 2; ++b) {
            const uint64_t at = uint64_t(start) + 2 * i + b;
            if (at < offset || at >= end)
                continue;
            const uint16_t byte_mask = uint16_t(0xFF << (8 * b));
            want[i] = uint16_t((want[i] & ~byte_mask) | data[at - offset] << (8 * b));
            keep[i] = uint16_t(keep[i] & ~byte_mask);
        }
    }
}

BlockPlan plan_block(uint32_t start, std::span<const uint16_t> now, std::span<const uint16_t> want,
                     std::span<const uint16_t> keep)
{
    BlockPlan plan;
    plan.start = start;
    plan.erase_at = start;
    plan.want.assign(want.begin(), want.end());
    for (size_t i = 0; i < now.size(); ++i)
        if (!programmable(now[i], want[i]))
            plan.erase = true;
    // Two passes, the first to size the lists: a block's plan is the most
    // memory norflash holds.
    for (int pass = 0; pass < 2; ++pass) {
        size_t kept = 0, program = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            // What the word holds once the erase and the program-back are done.
            uint16_t after = now[i];
            if (plan.erase) {
                after = 0xFFFF;
                if (keep[i] && (want[i] & keep[i]) != keep[i]) {
                    if (pass)
                        plan.kept.push_back({start + uint32_t(2 * i), want[i], keep[i]});
                    ++kept;
                    after = uint16_t(want[i] | ~keep[i]);
                }
            }
            if (want[i] != after) {
                if (pass)
                    plan.program.push_back(uint16_t(i));
                ++program;
            } else if (keep[i] != 0xFFFF && pass) {
                ++plan.words_right;
            }
        }
        if (!pass) {
            plan.kept.reserve(kept);
            plan.program.reserve(program);
        }
    }
    return plan;
}
