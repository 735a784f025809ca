// The length word commits an image: norflash's write, in-process on the
// unchanged module over the host kernel layer, is cut off at chosen ioctl
// calls and at calls spread over the whole write. After each cut and the
// next run's journal restore, the flash holds the old image, the new one,
// or a length word no chip can hold; the data beside is intact; and the
// write run again completes.
#include "block_write.h"
#include "flash_ops.h"
#include "journal.h"
#include "kernel_host.h"
#include "process.h"
#include "sizetag_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

constexpr uint32_t chip_bytes = 0x40000;

// The calls the seam lets through before the cut; every later one fails,
// as a board without power answers none.
long calls_left = -1;

long module_call(int, unsigned long request, unsigned long arg)
{
    if (calls_left == 0)
        return -1;
    if (calls_left > 0)
        --calls_left;
    const auto result = host_ioctl(unsigned(request), arg);
    return result ? *result : -1;
}

std::string bytes_of(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    uint32_t x = seed;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return out;
}

std::string with_prefix(const std::string &payload)
{
    const auto prefix = image_prefix(uint32_t(payload.size()));
    return std::string(prefix.begin(), prefix.end()) + payload;
}

struct Board {
    NorChip chip;
    kit_test::ScratchDir dir{"norflash-commit"};
    std::string journal = (dir / "journal").string();
    FlashDev dev;

    explicit Board(const std::string &contents)
    {
        NorConfig config;
        config.size = chip_bytes;
        chip_init(chip, config);
        for (uint32_t w = 0; w < chip_bytes / 2; ++w)
            chip_poke(chip, w,
                      uint16_t(uint8_t(contents[2 * w]) | uint8_t(contents[2 * w + 1]) << 8));
        boot();
    }
    // A fresh load of the module on the chip as it is.
    void boot()
    {
        host_reset(&chip);
        EXPECT_EQ(host_load(), 0);
        std::string error;
        calls_left = -1;
        auto attached = flash_attach(-1, module_call, "module", error);
        ASSERT_TRUE(attached) << error;
        dev = *attached;
    }
    std::string contents() const
    {
        std::string out(chip_bytes, '\0');
        for (uint32_t w = 0; w < chip_bytes / 2; ++w) {
            const uint16_t word = chip_peek(chip, w);
            out[2 * w] = char(word);
            out[2 * w + 1] = char(word >> 8);
        }
        return out;
    }
    Outcome write_image(const std::string &image, std::string &message)
    {
        Writer writer{&dev, journal, {}};
        RangeWrite range;
        range.length = image.size();
        range.commits = true;
        size_t at = 0;
        const Fill fill = [&](std::span<uint8_t> bytes, std::string &) {
            std::memcpy(bytes.data(), image.data() + at, bytes.size());
            at += bytes.size();
            return true;
        };
        return write_range(writer, range, fill, message);
    }
    // What the next run does first.
    void restore()
    {
        Journal found;
        std::string error;
        if (journal_load(journal, found, error) == JournalFound::whole) {
            Writer writer{&dev, journal, {}};
            EXPECT_TRUE(restore_journal(writer, found, error)) << error;
        }
    }
};

enum class Holds { old_image, new_image, refused, torn };

Holds what_read_image_gives(const std::string &flash, const std::string &a, const std::string &b)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(flash.data());
    const uint32_t length =
        image_length(std::span<const uint8_t, image_prefix_bytes>(bytes, image_prefix_bytes));
    if (length > chip_bytes - image_prefix_bytes)
        return Holds::refused;
    const std::string image = flash.substr(0, image_prefix_bytes + length);
    return image == a ? Holds::old_image : image == b ? Holds::new_image : Holds::torn;
}

struct Counts {
    int old_image = 0, new_image = 0, refused = 0;
};

// Image B over image A, with other data after B's end in its last block
// and in the block after it, cut after @cut calls.
Holds cut_and_check(long cut, Counts &counts)
{
    const std::string a = with_prefix(bytes_of(0x14001, 1));
    const std::string b = with_prefix(bytes_of(0x1c003, 2));
    std::string start = bytes_of(chip_bytes, 3);
    start.replace(0, a.size(), a);
    Board board(start);
    std::string message;
    calls_left = cut;
    board.write_image(b, message);
    board.boot();
    board.restore();
    const std::string flash = board.contents();
    const Holds holds = what_read_image_gives(flash, a, b);
    EXPECT_NE(holds, Holds::torn) << "cut after " << cut << " calls: " << message;
    EXPECT_TRUE(flash.substr(b.size()) == start.substr(b.size()))
        << "cut after " << cut << " calls lost data beside the image: " << message;
    (holds == Holds::old_image   ? counts.old_image
     : holds == Holds::new_image ? counts.new_image
                                 : counts.refused)++;
    // The write run again completes.
    EXPECT_EQ(board.write_image(b, message), Outcome::done) << message;
    EXPECT_TRUE(board.contents().substr(0, b.size()) == b);
    EXPECT_TRUE(board.contents().substr(b.size()) == start.substr(b.size()));
    return holds;
}

TEST(NorflashCommit, CutsAnywhereLeaveTheOldImageTheNewOneOrARefusal)
{
    // How many calls a whole write makes.
    Counts counts;
    long calls = 0;
    {
        const std::string a = with_prefix(bytes_of(0x14001, 1));
        std::string start = bytes_of(chip_bytes, 3);
        start.replace(0, a.size(), a);
        Board board(start);
        std::string message;
        calls_left = 100000000;
        ASSERT_EQ(board.write_image(with_prefix(bytes_of(0x1c003, 2)), message), Outcome::done);
        calls = 100000000 - calls_left;
    }
    // The chosen points: after one call; block 0 read but not erased; just
    // after its erase; mid-payload; every other word done, the length word
    // not begun (its last six calls program and read back each half); its
    // low half alone; all of it.
    const struct {
        long cut;
        Holds holds;
    } chosen[] = {
        {1, Holds::old_image},       {0x8000, Holds::old_image},  {0x8002, Holds::refused},
        {calls / 2, Holds::refused}, {calls - 6, Holds::refused}, {calls - 2, Holds::refused},
        {calls, Holds::new_image},
    };
    for (const auto &c : chosen) {
        SCOPED_TRACE(c.cut);
        EXPECT_EQ(cut_and_check(c.cut, counts), c.holds);
    }
    // And cuts spread over the whole write.
    for (long cut = 7; cut < calls; cut += calls / 100)
        cut_and_check(cut, counts);
    EXPECT_GT(counts.old_image, 0);
    EXPECT_GT(counts.new_image, 0);
    EXPECT_GT(counts.refused, 50);
}

} // namespace
