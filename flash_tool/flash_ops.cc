/*
 * Carries out write, read and verify on a flash range, one block at a time. write_range reads each
 * block and fills the wanted bytes from the input. plan_block decides what to erase and program,
 * and run_block carries that out. RangeRun holds what spans blocks: whether anything changed, the
 * held image length-word halves, and block 0's deferred count. read_range and compare_range read
 * words and match them to the byte range. Signals are checked between blocks or words, and each
 * failure message says what the flash now holds.
 */
#include "flash_ops.h"

#include "progress.h"
#include "signals.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{

// Rounds down to the start of the block, so flash_block_bytes must be a power of two. With 64 KiB
// blocks, 0x12345 gives 0x10000.
constexpr uint32_t block_of(uint64_t address)
{
    return uint32_t(address & ~uint64_t(flash_block_bytes - 1));
}

// A failure of the input or output is a stop if a signal asked for one.
Outcome failure()
{
    return stop_signal() ? Outcome::interrupted : Outcome::failed;
}

// The length word's halves, word indexes in block 0.
constexpr std::array<uint16_t, 2> length_word{0, 1};

// State of one write_range call across its blocks; end is offset plus length, one past the last
// byte.
struct RangeRun {
    Writer &writer;
    const RangeWrite &range;
    uint64_t end;
    bool changed = false;       // something on the flash changed
    std::vector<HeldWord> last; // held by a plan, programmed once all else is in
    uint32_t block0_right = 0;  // counted at the end: an uncommit plans block 0 again

    std::span<const uint16_t> last_words(uint32_t start) const
    {
        // Only an image write's block 0 holds words back: its first two words, the four prefix
        // bytes.
        return range.commits && start == 0 ? std::span<const uint16_t>(length_word)
                                           : std::span<const uint16_t>();
    }

    bool run(const BlockPlan &plan, std::string &message)
    {
        if (changes(plan))
            changed = true;
        // A plan with no held words leaves those of an earlier plan in place.
        if (!plan.last.empty())
            last = plan.last;
        // Block 0 holding nothing may be planned again by an uncommit,
        // whose count then stands instead.
        if (plan.start == 0 && range.commits && plan.last.empty())
            block0_right = plan.words_right;
        else
            writer.stats.words_right += plan.words_right;
        // The count is taken before run_block, and progress is refreshed whether or not the block
        // succeeded.
        const bool ok = run_block(writer, plan, message);
        progress_counts(writer.stats.blocks_erased, writer.stats.words_programmed);
        return ok;
    }

    // Before the first change outside block 0, when block 0 itself had
    // nothing to do: block 0 keeps all it holds but the length word, which
    // goes back to erased.
    bool uncommit(std::string &message)
    {
        std::vector<uint16_t> now;
        if (!read_block(*writer.dev, 0, now, message))
            return false;
        // The keep mask protects the words of block 0 outside the range, as on the first pass.
        const auto keep = keep_mask(0, now.size(), range.offset, end);
        // Drops the count from block 0's first pass so commit does not add it twice.
        block0_right = 0;
        return run(plan_block(0, now, now, keep, last_words(0), true), message);
    }

    // Programs the held words, in order, each verified.
    bool commit(std::string &message)
    {
        writer.stats.words_right += block0_right;
        for (const HeldWord &w : last) {
            // A held word whose value is all ones is not programmed, only counted and then
            // verified, as erased flash reads 0xFFFF.
            if (w.value == 0xFFFF) {
                ++writer.stats.words_right;
            } else if (flash_program(*writer.dev, w.address, w.value)) {
                ++writer.stats.words_programmed;
            } else {
                message = "programming the length word failed at " + hex_offset(w.address);
                return false;
            }
            // Each word is read back before the next is programmed, so the low half is confirmed
            // before the high half goes in.
            if (flash_read(*writer.dev, w.address) != w.value) {
                message = "verifying the length word failed at " + hex_offset(w.address);
                return false;
            }
        }
        return true;
    }

    std::string state(uint32_t block) const
    {
        if (!changed)
            return "the flash is unchanged";
        // end rounds up to even: a range ending before byte 0x15 is reported as unwritten up to
        // 0x16.
        std::string text = "the range is written below " +
                           hex_offset(std::max(block, range.offset)) + ", not from there on to " +
                           hex_offset((end + 1) & ~uint64_t(1));
        if (range.commits)
            text += "; the image's length word reads erased, so read-image refuses it";
        return text;
    }
};

} // namespace

Outcome write_range(Writer &writer, const RangeWrite &range, const Fill &fill, std::string &message)
{
    RangeRun run{writer, range, uint64_t(range.offset) + range.length};
    const uint64_t commit_bytes = range.commits ? image_prefix_bytes : 0;
    std::vector<uint16_t> now, want, keep;
    std::vector<uint8_t> bytes;
    progress_start(range.length);
    // Starts at the block holding offset; an offset of 0x10100 begins with block 0x10000.
    for (uint64_t block = block_of(range.offset); block < run.end; block += flash_block_bytes) {
        const uint32_t start = uint32_t(block);
        if (stop_signal()) {
            message = "stopped by " + stop_signal_name() + " before block " + block_range(start) +
                      "; " + run.state(start);
            return Outcome::interrupted;
        }
        if (!read_block(*writer.dev, start, now, message)) {
            message += "; " + run.state(start);
            return Outcome::failed;
        }
        const uint64_t from = std::max<uint64_t>(range.offset, start);
        // The part of the range inside this block. For offset 0x10100 in block 0x10000 it runs to
        // the block's end, or to end if that comes sooner. fill is asked for exactly those bytes.
        const uint64_t to = std::min<uint64_t>(run.end, start + 2 * uint64_t(now.size()));
        bytes.resize(to - from);
        if (!fill(bytes, message)) {
            message += "; " + run.state(start);
            return failure();
        }
        wanted_words(start, now, from, bytes, want, keep);
        const BlockPlan plan = plan_block(start, now, want, keep, run.last_words(start));
        // The length word must read erased before anything else changes. If block 0 needed no
        // change and so held no words, the first later block that changes forces block 0 to be
        // planned again with the length word held. After that run.last is set, so this happens
        // once.
        if (range.commits && start != 0 && run.last.empty() && changes(plan) &&
            !run.uncommit(message)) {
            message += "; " + run.state(start);
            return Outcome::failed;
        }
        if (!run.run(plan, message)) {
            message += "; " + run.state(start);
            return Outcome::failed;
        }
        // When committing, progress is capped at the length less the four prefix bytes.
        progress_update(std::min(to - range.offset, range.length - commit_bytes), true);
    }
    if (range.complete && !range.complete(message)) {
        message += "; " + run.state(uint32_t(run.end));
        return Outcome::failed;
    }
    // A stop that ended the look for more input leaves the image uncommitted.
    if (!run.last.empty() && stop_signal()) {
        message = "stopped by " + stop_signal_name() + " before the image's length word; the " +
                  "range is written but for it, and it reads erased, so read-image refuses it";
        return Outcome::interrupted;
    }
    // Commit runs only after complete has accepted the input, so a refused image never gets its
    // length word.
    if (!run.commit(message)) {
        message += "; the image's length word may read larger than the chip, so read-image "
                   "refuses it";
        return Outcome::failed;
    }
    return Outcome::done;
}

Outcome read_range(const FlashDev &dev, uint32_t offset, uint32_t length, Output &out,
                   std::string &message)
{
    const uint64_t end = uint64_t(offset) + length;
    std::vector<uint8_t> bytes;
    progress_start(length);
    // Reads whole words from the even address at or below offset. Offset 3, length 2 reads the
    // words at 2 and 4, keeping byte 3 (a high half) and byte 4 (a low half).
    for (uint64_t a = offset & ~1u; a < end;) {
        bytes.clear();
        const uint64_t chunk = std::max<uint64_t>(a, offset);
        // Each pass covers at most the rest of one block, and its bytes are written out before the
        // next pass.
        const uint64_t stop = std::min<uint64_t>(end, block_of(a) + flash_block_bytes);
        for (; a < stop; a += 2) {
            if (stop_signal()) {
                message = "stopped by " + stop_signal_name() + " while reading at " + hex_offset(a);
                return Outcome::interrupted;
            }
            const auto word = flash_read(dev, uint32_t(a));
            if (!word) {
                message = "reading failed at " + hex_offset(a);
                return Outcome::failed;
            }
            for (uint32_t b = 0; b < 2; ++b)
                if (a + b >= offset && a + b < end)
                    bytes.push_back(uint8_t(*word >> (8 * b)));
        }
        if (!output_write(out, bytes, message)) {
            message += "; the bytes below " + hex_offset(chunk) + " are written";
            return failure();
        }
        progress_update(std::min(a, end) - offset, true);
    }
    return Outcome::done;
}

Outcome compare_range(const FlashDev &dev, uint32_t offset, uint64_t length, const Fill &fill,
                      std::optional<uint32_t> &first_difference, std::string &message)
{
    first_difference.reset();
    const uint64_t end = uint64_t(offset) + length;
    std::vector<uint8_t> bytes;
    progress_start(length);
    for (uint64_t from = offset; from < end;) {
        const uint64_t to = std::min<uint64_t>(end, block_of(from) + flash_block_bytes);
        bytes.resize(to - from);
        if (!fill(bytes, message)) {
            if (stop_signal())
                message += "; the flash matches below " + hex_offset(from);
            return failure();
        }
        // Starts at the even address at or below from; bytes of a word outside [from, to) are
        // skipped.
        for (uint64_t a = from & ~uint64_t(1); a < to; a += 2) {
            if (stop_signal()) {
                message = "stopped by " + stop_signal_name() + " while verifying; the flash " +
                          "matches below " + hex_offset(std::max(a, from));
                return Outcome::interrupted;
            }
            const auto word = flash_read(dev, uint32_t(a));
            if (!word) {
                message = "reading failed at " + hex_offset(a);
                return Outcome::failed;
            }
            for (uint32_t b = 0; b < 2; ++b) {
                const uint64_t at = a + b;
                if (at >= from && at < to && uint8_t(*word >> (8 * b)) != bytes[at - from]) {
                    first_difference = uint32_t(at);
                    // A difference still returns done. The caller tells a match from a mismatch by
                    // first_difference, and no more input is read.
                    return Outcome::done;
                }
            }
        }
        from = to;
        progress_update(to - offset, true);
    }
    return Outcome::done;
}
