// norflash's block planner, in-process: what a block holds and what is
// wanted in it decide the erase, the words kept through it and the words
// programmed.
#include "block_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Found by gtest through the argument's namespace, the global one.
void PrintTo(const KeptWord &w, std::ostream *os)
{
    *os << std::hex << "{0x" << w.address << " 0x" << w.value << " 0x" << w.mask << "}";
}

void PrintTo(const HeldWord &w, std::ostream *os)
{
    *os << std::hex << "{0x" << w.address << " 0x" << w.value << "}";
}

namespace
{

struct Case {
    const char *name;
    uint32_t start;
    std::vector<uint16_t> now;
    uint32_t offset; // of data, in bytes from the chip's start
    std::string data;
    bool erase;
    std::vector<KeptWord> kept;
    std::vector<uint16_t> program;
    uint32_t right;
    // The words to program last, whether a later block changes, and the
    // words the plan holds for the end.
    std::vector<uint16_t> last = {};
    bool hold_anyway = false;
    std::vector<HeldWord> held = {};
};

// An image's 4-byte little-endian length word, its two halves held last.
const std::vector<uint16_t> length_word{0, 1};

TEST(BlockPlan, DecisionsFollowFromTheBlockAndTheRange)
{
    const Case cases[] = {
        {"nothing to do",
         0x30000,
         {0x1234, 0xffff, 0x0000, 0xabcd},
         0x30000,
         std::string("\x34\x12\xff\xff\x00\x00\xcd\xab", 8),
         false,
         {},
         {},
         4},
        {"bits only clear: no erase",
         0x30000,
         {0xfff0, 0xffff, 0x5555, 0xffff},
         0x30000,
         std::string("\x00\xff\xff\xff\x55\x55\x00\x00", 8),
         false,
         {},
         {0, 3},
         2},
        {"one bit 0 -> 1 erases and keeps the rest",
         0x30000,
         {0x1111, 0xff00, 0x2222, 0x3333},
         0x30002,
         std::string("\x01\xff", 2),
         true,
         {{0x30000, 0x1111, 0xffff}, {0x30004, 0x2222, 0xffff}, {0x30006, 0x3333, 0xffff}},
         {1},
         0},
        {"erased words outside the range need no keeping",
         0x30000,
         {0xffff, 0x0000, 0xffff},
         0x30002,
         std::string("\xff\xff", 2),
         true,
         {},
         {},
         1},
        {"the odd byte of the last word is kept",
         0x30000,
         {0x0000, 0x0000, 0xbeef},
         0x30000,
         std::string("\xff\xff\x12\x34\x56", 5),
         true,
         {{0x30004, 0xbe56, 0xff00}},
         {1, 2},
         1},
        {"an odd byte kept without an erase",
         0x30000,
         {0xffff, 0xbeff},
         0x30000,
         std::string("\x12\x34\x56", 3),
         false,
         {},
         {0, 1},
         0},
        {"all to do",
         0x50000,
         {0x0000, 0x0000, 0x0000, 0x0000},
         0x50000,
         std::string("\x01\x02\x03\x04\xff\xff\x05\x06", 8),
         true,
         {},
         {0, 1, 3},
         1},
        // The lowest and the highest 64 KiB: the erase goes to the block's
        // first address, where the module takes all eight boot sectors.
        {"boot sectors of block 0",
         0,
         {0x0000, 0x1234},
         0,
         std::string("\xff\xff", 2),
         true,
         {{2, 0x1234, 0xffff}},
         {},
         1},
        {"boot sectors of the top block",
         0xff0000,
         {0x4321, 0x0000},
         0xff0002,
         std::string("\xff\xff", 2),
         true,
         {{0xff0000, 0x4321, 0xffff}},
         {},
         1},
        // The length word of an image reads erased from the first change
        // until the end of the write.
        {"block 0 with a change holds the length word",
         0,
         {0x0010, 0x0000, 0x1111, 0x2222, 0x5555},
         0,
         std::string("\x04\x00\x00\x00\x11\x11\x33\x33", 8),
         true,
         {{8, 0x5555, 0xffff}},
         {2, 3},
         0,
         length_word,
         false,
         {{0, 0x0004}, {2, 0x0000}}},
        {"a change without an erase holds the length word too",
         0,
         {0xffff, 0xffff, 0xffff, 0x1234},
         0,
         std::string("\x02\x00\x00\x00\x00\x01", 6),
         false,
         {},
         {2},
         0,
         length_word,
         false,
         {{0, 0x0002}, {2, 0x0000}}},
        {"a first change after block 0 still uncommits",
         0,
         {0x0002, 0x0000, 0xabcd, 0x7777},
         0,
         std::string("\x02\x00\x00\x00\xcd\xab", 6),
         true,
         {{6, 0x7777, 0xffff}},
         {2},
         0,
         length_word,
         true,
         {{0, 0x0002}, {2, 0x0000}}},
        {"nothing to do commits nothing",
         0,
         {0x0002, 0x0000, 0xabcd, 0x7777},
         0,
         std::string("\x02\x00\x00\x00\xcd\xab", 6),
         false,
         {},
         {},
         3,
         length_word,
         false,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> want, keep;
        const std::span<const uint8_t> data(reinterpret_cast<const uint8_t *>(c.data.data()),
                                            c.data.size());
        wanted_words(c.start, c.now, c.offset, data, want, keep);
        const BlockPlan plan = plan_block(c.start, c.now, want, keep, c.last, c.hold_anyway);
        EXPECT_EQ(plan.erase, c.erase);
        EXPECT_EQ(plan.erase_at, c.start);
        EXPECT_EQ(plan.kept, c.kept);
        EXPECT_EQ(plan.program, c.program);
        EXPECT_EQ(plan.words_right, c.right);
        EXPECT_EQ(plan.last, c.held);
        // Carried out on a model of the block, the plan gives what is wanted.
        std::vector<uint16_t> block = c.now;
        if (plan.erase)
            block.assign(block.size(), 0xffff);
        for (const KeptWord &w : plan.kept) {
            auto &word = block[(w.address - c.start) / 2];
            ASSERT_TRUE(programmable(word, uint16_t(w.value | ~w.mask)));
            word &= uint16_t(w.value | ~w.mask);
        }
        for (uint32_t i : plan.program) {
            ASSERT_TRUE(programmable(block[i], plan.want[i])) << i;
            block[i] &= plan.want[i];
        }
        // The held words read erased until the end, then take their values.
        for (const HeldWord &w : plan.last) {
            auto &word = block[(w.address - c.start) / 2];
            EXPECT_EQ(word, 0xffff) << w.address;
            word &= w.value;
        }
        EXPECT_EQ(block, want);
    }
}

TEST(BlockPlan, WantedWordsPlaceTheRangeAndMarkWhatLiesOutside)
{
    const std::vector<uint16_t> now{0x1111, 0x2222, 0x3333};
    std::vector<uint16_t> want, keep;
    const uint8_t data[] = {0xaa, 0xbb, 0xcc};
    wanted_words(0x100, now, 0x101, data, want, keep);
    EXPECT_EQ(want, (std::vector<uint16_t>{0xaa11, 0xccbb, 0x3333}));
    EXPECT_EQ(keep, (std::vector<uint16_t>{0x00ff, 0x0000, 0xffff}));
}

} // namespace
