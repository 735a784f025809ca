/*
 * Turns what a block holds and what should be written into a plan without touching the flash:
 * keep_mask marks each word's bytes outside the range, wanted_words lays the data over the current
 * words, and plan_block decides the erase, the program-back, the words to program and the words
 * held for last. Byte start+2i is the low byte of word i.
 */
#include "block_plan.h"

#include <algorithm>

std::vector<uint16_t> keep_mask(uint32_t start, size_t count, uint64_t offset, uint64_t end)
{
    // Every word starts fully kept, and each byte inside the range clears its half. Example: start
    // 0x10000 and range [0x10003, 0x10006) give word 1 a keep of 0x00FF (only its high byte
    // 0x10003 is in range), word 2 a keep of 0, and words 0 and 3 a keep of 0xFFFF.
    std::vector<uint16_t> keep(count, 0xFFFF);
    for (size_t i = 0; i < count; ++i)
        for (uint32_t b = 0; b < 2; ++b) {
            const uint64_t at = uint64_t(start) + 2 * i + b;
            if (at >= offset && at < end)
                keep[i] = uint16_t(keep[i] & ~(0xFF << (8 * b)));
        }
    return keep;
}

void wanted_words(uint32_t start, std::span<const uint16_t> now, uint64_t offset,
                  std::span<const uint8_t> data, std::vector<uint16_t> &want,
                  std::vector<uint16_t> &keep)
{
    keep = keep_mask(start, now.size(), offset, offset + data.size());
    want.assign(now.begin(), now.end());
    for (size_t i = 0; i < now.size(); ++i)
        for (uint32_t b = 0; b < 2; ++b)
            if (!(keep[i] & 0xFF << (8 * b))) {
                const uint64_t at = uint64_t(start) + 2 * i + b;
                want[i] = uint16_t((want[i] & ~(0xFF << (8 * b))) | data[at - offset] << (8 * b));
            }
}

BlockPlan plan_block(uint32_t start, std::span<const uint16_t> now, std::span<const uint16_t> want,
                     std::span<const uint16_t> keep, std::span<const uint16_t> last,
                     bool hold_anyway)
{
    BlockPlan plan;
    plan.start = start;
    plan.erase_at = start;
    plan.want.assign(want.begin(), want.end());
    // Held words are taken out only when the block has work or the caller asks; with their want
    // set to 0xFFFF, a held word not already reading 0xFFFF forces an erase below.
    const bool hold = !last.empty() && (hold_anyway || !std::ranges::equal(now, want));
    if (hold)
        for (const uint16_t i : last) {
            plan.last.push_back({start + 2 * uint32_t(i), want[i]});
            plan.want[i] = 0xFFFF;
        }
    const auto held = [&](size_t i) {
        return hold && std::ranges::find(last, uint16_t(i)) != last.end();
    };
    for (size_t i = 0; i < now.size(); ++i)
        if (!programmable(now[i], plan.want[i]))
            plan.erase = true;
    // Two passes, the first to size the lists: a block's plan is the most
    // memory norflash holds.
    for (int pass = 0; pass < 2; ++pass) {
        size_t kept = 0, program = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            const uint16_t w = plan.want[i];
            // What the word holds once the erase and the program-back are done.
            uint16_t after = now[i];
            if (plan.erase) {
                after = 0xFFFF;
                // Outside bits need programming back only when some of them must be 0, since an
                // erase leaves them all 1.
                if (keep[i] && (w & keep[i]) != keep[i]) {
                    if (pass)
                        plan.kept.push_back({start + uint32_t(2 * i), w, keep[i]});
                    ++kept;
                    after = uint16_t(w | ~keep[i]);
                }
            }
            if (w != after) {
                if (pass)
                    plan.program.push_back(uint16_t(i));
                ++program;
            } else if (keep[i] != 0xFFFF && pass && !held(i)) {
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
