#include "flash_ops.h"

#include "progress.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace
{

constexpr uint32_t block_words = flash_block_bytes / 2;

// The word at even @address as it should be: the range's bytes where the
// range covers it, @old's byte elsewhere.
uint16_t wanted_word(uint32_t address, uint16_t old, uint32_t offset, std::span<const uint8_t> data)
{
    uint16_t word = old;
    for (uint32_t b = 0; b < 2; ++b) {
        const uint64_t at = uint64_t(address) + b;
        if (at >= offset && at - offset < data.size()) {
            word = uint16_t(word & ~(0xFF << (8 * b)));
            word = uint16_t(word | data[at - offset] << (8 * b));
        }
    }
    return word;
}

std::string block_range(uint32_t block_start)
{
    return hex_offset(block_start) + "-" + hex_offset(block_start + flash_block_bytes - 1);
}

// What a write found in the flash: per word of the range its old value,
// per block whether it needs an erase.
struct Plan {
    std::vector<uint16_t> old;
    std::vector<uint32_t> erase_blocks; // block starts, ascending
};

bool needs_erase(const Plan &plan, uint32_t block_start)
{
    return std::binary_search(plan.erase_blocks.begin(), plan.erase_blocks.end(), block_start);
}

// Erases the block at @block_start with its words outside [@lo, @hi)
// carried over. Not interruptible: nothing else holds those words.
bool erase_keeping(const FlashDev &dev, uint32_t block_start, uint32_t lo, uint32_t hi,
                   WriteStats &stats, std::string &message)
{
    const uint32_t end = std::min<uint64_t>(uint64_t(block_start) + flash_block_bytes, dev.size);
    std::array<uint16_t, block_words> kept{};
    for (uint32_t a = block_start; a < end; a += 2) {
        if (a >= lo && a < hi)
            continue;
        const auto word = flash_read(dev, a);
        if (!word) {
            message = "reading failed at " + hex_offset(a) + "; nothing is erased";
            return false;
        }
        kept[(a - block_start) / 2] = *word;
    }
    if (!flash_block_erase(dev, block_start)) {
        message = "erasing failed at " + hex_offset(block_start) + "; block " +
                  block_range(block_start) + " may now hold partial data";
        return false;
    }
    ++stats.blocks_erased;
    for (uint32_t a = block_start; a < end; a += 2) {
        const uint16_t want = kept[(a - block_start) / 2];
        if ((a >= lo && a < hi) || want == 0xFFFF)
            continue;
        if (!flash_program(dev, a, want)) {
            message = "programming failed at " + hex_offset(a) + "; block " +
                      block_range(block_start) + " may now hold partial data";
            return false;
        }
        ++stats.words_programmed;
    }
    for (uint32_t a = block_start; a < end; a += 2) {
        if (a >= lo && a < hi)
            continue;
        const auto word = flash_read(dev, a);
        if (word != kept[(a - block_start) / 2]) {
            message = "the word at " + hex_offset(a) +
                      " outside the range did not come back; block " + block_range(block_start) +
                      " may now hold partial data";
            return false;
        }
    }
    return true;
}

} // namespace

std::string hex_offset(uint64_t offset)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%06llx", static_cast<unsigned long long>(offset));
    return text;
}

Outcome write_range(const FlashDev &dev, uint32_t offset, std::span<const uint8_t> data,
                    WriteStats &stats, std::string &message)
{
    const uint32_t lo = offset & ~1u;
    const uint32_t hi = uint32_t((uint64_t(offset) + data.size() + 1) & ~uint64_t(1));
    const uint64_t bytes = hi - lo;
    Plan plan;
    plan.old.resize((hi - lo) / 2);
    auto wanted = [&](uint32_t a) { return wanted_word(a, plan.old[(a - lo) / 2], offset, data); };
    auto stopped = [&](const std::string &what) {
        message = "interrupted while " + what;
        return Outcome::interrupted;
    };

    progress_phase("reading", bytes);
    for (uint32_t a = lo; a < hi; a += 2) {
        if (flash_interrupted())
            return stopped("reading; nothing is written");
        const auto word = flash_read(dev, a);
        if (!word) {
            message = "reading failed at " + hex_offset(a) + "; nothing is written";
            return Outcome::failed;
        }
        plan.old[(a - lo) / 2] = *word;
        const uint32_t block = a & ~(flash_block_bytes - 1);
        if ((wanted(a) & ~*word) != 0 &&
            (plan.erase_blocks.empty() || plan.erase_blocks.back() != block))
            plan.erase_blocks.push_back(block);
        progress_update(a + 2 - lo);
    }

    if (!plan.erase_blocks.empty()) {
        progress_phase("erasing", uint64_t(plan.erase_blocks.size()) * flash_block_bytes);
        uint64_t done = 0;
        for (uint32_t block : plan.erase_blocks) {
            if (flash_interrupted())
                return stopped("erasing; no byte of the range is written yet, and data outside "
                               "the range is kept");
            if (!erase_keeping(dev, block, lo, hi, stats, message))
                return Outcome::failed;
            done += flash_block_bytes;
            progress_update(done);
        }
    }

    std::vector<uint32_t> to_program;
    for (uint32_t a = lo; a < hi; a += 2) {
        const uint16_t now =
            needs_erase(plan, a & ~(flash_block_bytes - 1)) ? 0xFFFF : plan.old[(a - lo) / 2];
        if (wanted(a) != now)
            to_program.push_back(a);
        else
            ++stats.words_right;
    }
    if (!to_program.empty()) {
        progress_phase("programming", uint64_t(to_program.size()) * 2);
        for (size_t i = 0; i < to_program.size(); ++i) {
            const uint32_t a = to_program[i];
            if (flash_interrupted())
                return stopped("programming; the range is written below " + hex_offset(a) +
                               ", not from there on to " + hex_offset(hi));
            if (!flash_program(dev, a, wanted(a))) {
                message = "programming failed at " + hex_offset(a) + "; block " +
                          block_range(a & ~(flash_block_bytes - 1)) + " may now hold partial data";
                return Outcome::failed;
            }
            ++stats.words_programmed;
            progress_update((i + 1) * 2);
        }
    }

    progress_phase("verifying", bytes);
    for (uint32_t a = lo; a < hi; a += 2) {
        if (flash_interrupted())
            return stopped("verifying; the range is written, and verified below " + hex_offset(a));
        const auto word = flash_read(dev, a);
        if (word != wanted(a)) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "verifying failed at %s: the flash holds 0x%04x, not 0x%04x",
                          hex_offset(a).c_str(), unsigned(word.value_or(0)), unsigned(wanted(a)));
            message = text;
            return Outcome::failed;
        }
        progress_update(a + 2 - lo);
    }
    progress_end();
    return Outcome::done;
}

Outcome read_range(const FlashDev &dev, uint32_t offset, uint32_t length, std::vector<uint8_t> &out,
                   std::string &message)
{
    out.clear();
    out.reserve(length);
    progress_phase("reading", length);
    const uint64_t end = uint64_t(offset) + length;
    for (uint32_t a = offset & ~1u; a < end; a += 2) {
        if (flash_interrupted()) {
            message = "interrupted while reading; " + std::to_string(out.size()) + " of " +
                      std::to_string(length) + " bytes were read";
            return Outcome::interrupted;
        }
        const auto word = flash_read(dev, a);
        if (!word) {
            message = "reading failed at " + hex_offset(a);
            return Outcome::failed;
        }
        for (uint32_t b = 0; b < 2; ++b)
            if (a + b >= offset && a + b < end)
                out.push_back(uint8_t(*word >> (8 * b)));
        progress_update(out.size());
    }
    progress_end();
    return Outcome::done;
}

Outcome compare_range(const FlashDev &dev, uint32_t offset, std::span<const uint8_t> data,
                      std::optional<uint32_t> &first_difference, std::string &message)
{
    first_difference.reset();
    progress_phase("verifying", data.size());
    const uint64_t end = uint64_t(offset) + data.size();
    for (uint32_t a = offset & ~1u; a < end; a += 2) {
        if (flash_interrupted()) {
            message = "interrupted while verifying; the flash matches below " + hex_offset(a);
            return Outcome::interrupted;
        }
        const auto word = flash_read(dev, a);
        if (!word) {
            message = "reading failed at " + hex_offset(a);
            return Outcome::failed;
        }
        for (uint32_t b = 0; b < 2; ++b) {
            const uint64_t at = uint64_t(a) + b;
            if (at >= offset && at < end && uint8_t(*word >> (8 * b)) != data[at - offset]) {
                first_difference = uint32_t(at);
                progress_end();
                return Outcome::done;
            }
        }
        progress_update(std::min<uint64_t>(a + 2, end) - offset);
    }
    progress_end();
    return Outcome::done;
}
