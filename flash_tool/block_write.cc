/*
 * Applies one block's plan to the device: the kept words are journaled before the erase and
 * programmed back after it, the journal is removed once they read right, and then the range's
 * words are programmed and read back. restore_journal builds such a plan from a journal and runs
 * it the same way. Each failure returns false with a message saying what the block now holds.
 */
#include "block_write.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>

namespace
{

std::string mismatch(uint32_t address, std::optional<uint16_t> word, uint16_t want)
{
    char text[96];
    std::snprintf(text, sizeof text, "verifying failed at %s: the flash holds 0x%04x, not 0x%04x",
                  hex_offset(address).c_str(), unsigned(word.value_or(0)), unsigned(want));
    return text;
}

// Programs the kept words back where the flash takes them; the addresses
// of those it does not hold afterwards go to @lost.
void program_back(Writer &writer, const BlockPlan &plan, std::vector<uint32_t> &lost)
{
    const FlashDev &dev = *writer.dev;
    for (const KeptWord &w : plan.kept) {
        // Bits outside the mask are set to 1, so programming back never clears range bits, which
        // the plan's program step writes later.
        const uint16_t value = uint16_t(w.value | ~w.mask);
        auto now = flash_read(dev, w.address);
        // A word already holding its masked bits is skipped; after a failed erase, this is how
        // words that were never erased are left alone.
        if (now && (*now & w.mask) == (w.value & w.mask))
            continue;
        if (now && programmable(*now, value) && flash_program(dev, w.address, value))
            ++writer.stats.words_programmed;
        now = flash_read(dev, w.address);
        if (!now || (*now & w.mask) != (w.value & w.mask))
            lost.push_back(w.address);
    }
}

// Reads lost.front(), so callers pass a non-empty list.
std::string lost_words(const std::vector<uint32_t> &lost, const std::string &journal)
{
    return std::to_string(lost.size()) + " words outside the range could not be programmed " +
           "back, the first at " + hex_offset(lost.front()) + "; the journal " + journal +
           " keeps them";
}

} // namespace

std::string hex_offset(uint64_t offset)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%06llx", static_cast<unsigned long long>(offset));
    return text;
}

std::string block_range(uint32_t start)
{
    return hex_offset(start) + "-" + hex_offset(start + flash_block_bytes - 1);
}

bool read_block(const FlashDev &dev, uint32_t start, std::vector<uint16_t> &now,
                std::string &message)
{
    // The last block may reach past the device's size; words are read only up to that size, so now
    // can be shorter than a block, or empty.
    const uint32_t end =
        uint32_t(std::min<uint64_t>(uint64_t(start) + flash_block_bytes, dev.size));
    now.clear();
    for (uint32_t a = start; a < end; a += 2) {
        const auto word = flash_read(dev, a);
        if (!word) {
            message = "reading failed at " + hex_offset(a);
            return false;
        }
        now.push_back(*word);
    }
    return true;
}

bool run_block(Writer &writer, const BlockPlan &plan, std::string &message)
{
    const FlashDev &dev = *writer.dev;
    if (plan.erase) {
        if (!plan.kept.empty()) {
            // The journal is written before the erase so that the outside words it takes still
            // exist somewhere; if the write fails, the block is left untouched.
            const Journal head{.major = unsigned(major(dev.rdev)),
                               .minor = unsigned(minor(dev.rdev)),
                               .chip = dev.chip,
                               .block = plan.start};
            if (!journal_write(writer.journal, head, plan.kept, message)) {
                message += "; block " + block_range(plan.start) + " is not erased";
                return false;
            }
        }
        const bool erased = flash_block_erase(dev, plan.erase_at);
        if (erased)
            ++writer.stats.blocks_erased;
        std::vector<uint32_t> lost;
        // Runs even when the erase failed, since a failed erase may have cleared part of the
        // block.
        program_back(writer, plan, lost);
        if (!erased) {
            message = "erasing failed at " + hex_offset(plan.erase_at) + "; block " +
                      block_range(plan.start) + " holds none of the range's new data";
            message += lost.empty() ? ", and its words outside the range are kept"
                                    : "; " + lost_words(lost, writer.journal);
            if (lost.empty() && !plan.kept.empty())
                journal_remove(writer.journal, message);
            return false;
        }
        if (!lost.empty()) {
            message = lost_words(lost, writer.journal);
            return false;
        }
        // The journal goes only after every kept word reads right, and before any of the range's
        // words is programmed.
        if (!plan.kept.empty() && !journal_remove(writer.journal, message))
            return false;
    }
    for (const uint32_t i : plan.program) {
        const uint32_t a = plan.start + 2 * i;
        if (!flash_program(dev, a, plan.want[i])) {
            message = "programming failed at " + hex_offset(a) + "; block " +
                      block_range(plan.start) + " holds part of the range's new data";
            return false;
        }
        ++writer.stats.words_programmed;
    }
    // Read-back follows all programming; an empty optional compares unequal to a value, so a
    // failed read counts as a mismatch.
    for (const uint32_t i : plan.program) {
        const uint32_t a = plan.start + 2 * i;
        const auto word = flash_read(dev, a);
        if (word != plan.want[i]) {
            message = mismatch(a, word, plan.want[i]);
            return false;
        }
    }
    return true;
}

bool restore_journal(Writer &writer, const Journal &journal, std::string &message)
{
    std::vector<uint16_t> now;
    if (!read_block(*writer.dev, journal.block, now, message))
        return false;
    std::vector<uint16_t> want = now;
    for (const KeptWord &w : journal.words) {
        // Words past the block's readable end are ignored. Example: mask 0x00FF and value 0x1234
        // over a word reading 0xFFFF give 0xFF34.
        const size_t i = (w.address - journal.block) / 2;
        if (i < want.size())
            want[i] = uint16_t((want[i] & ~w.mask) | (w.value & w.mask));
    }
    // Every word of the block is kept now, so a new erase journals them all.
    const std::vector<uint16_t> keep(now.size(), 0xFFFF);
    // With every bit kept, an erase turns each non-erased word into a kept word, so nothing is
    // left in the program list; without an erase, the differing words are simply programmed.
    const BlockPlan plan = plan_block(journal.block, now, want, keep);
    if (!run_block(writer, plan, message))
        return false;
    return journal_remove(writer.journal, message);
}
