// The chip model's physics, spoken in datasheet verbs.
#include "nor_chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace
{

// Flash addresses in these tests are byte offsets; the bus sees words.
struct ByteAddr {
    // A byte offset as the tests spell it; word() halves it, so an odd offset lands on the same
    // word as the even one below it, e.g. {0x34567} and {0x34566} both give word 0x1A2B3.
    uint32_t value;
    uint32_t word() const { return value / 2; }
};

// Both unlock cycles go straight to word addresses 0x555 and 0x2AA, not through ByteAddr; every
// command sequence below starts with them.
void unlock(NorChip &chip)
{
    chip_write(chip, 0x555, 0xAAAA);
    chip_write(chip, 0x2AA, 0x5555);
}

// Four cycles: unlock, the program command at 0x555, then the datum at the target word. It returns
// right after the last cycle, so the chip may still be busy and the caller polls with
// wait_for_completion or status_reads.
void program(NorChip &chip, ByteAddr at, uint16_t data)
{
    unlock(chip);
    chip_write(chip, 0x555, 0xA0A0);
    chip_write(chip, at.word(), data);
}

// Six cycles: unlock, erase setup at 0x555, unlock again, then 0x3030 at any address inside the
// unit; the chip's layout decides which words that unit covers.
void sector_erase(NorChip &chip, ByteAddr at)
{
    unlock(chip);
    chip_write(chip, 0x555, 0x8080);
    unlock(chip);
    chip_write(chip, at.word(), 0x3030);
}

// Same six-cycle shape as sector_erase, but the final command goes to 0x555 and covers the whole
// array.
void chip_erase(NorChip &chip)
{
    unlock(chip);
    chip_write(chip, 0x555, 0x8080);
    unlock(chip);
    chip_write(chip, 0x555, 0x1010);
}

// Bounds both polling helpers so that a model that never finishes fails the test instead of
// hanging it.
constexpr unsigned read_limit = 1000; // a chip still busy after this many never ends

// Waits as a chip's user must, with the toggle bit: reads @at twice until
// DQ6, which toggles on every status read, reads the same both times.
// False if it still toggles after read_limit reads.
bool wait_for_completion(NorChip &chip, ByteAddr at)
{
    // The first read is only a reference, so the count starts at 1 and the total stays below
    // read_limit; in read-array mode two reads of one word match, so it returns true after just
    // two reads.
    uint16_t before = chip_read(chip, at.word());
    for (unsigned reads = 1; reads < read_limit; ++reads) {
        const uint16_t now = chip_read(chip, at.word());
        // 0x40 keeps only DQ6.
        if (((before ^ now) & 0x40) == 0)
            return true;
        before = now;
    }
    return false;
}

// How many status reads an operation ending in @datum at @at gives, by
// Data# polling: a status read's DQ7 is the complement of the datum's, the
// array's is the datum's own. read_limit if it never ends.
unsigned status_reads(NorChip &chip, ByteAddr at, uint16_t datum)
{
    // Only reads whose DQ7 differs from the datum's are counted; the first matching read ends the
    // loop uncounted, so a chip busy for N status reads gives N, and one already showing the datum
    // gives 0.
    unsigned reads = 0;
    // 0x80 keeps only DQ7.
    while (reads < read_limit && ((chip_read(chip, at.word()) ^ datum) & 0x80) != 0)
        ++reads;
    return reads;
}

NorChip make_chip(NorConfig config = {})
{
    NorChip chip;
    chip_init(chip, config);
    return chip;
}

TEST(NorChip, StartsErasedInReadArrayMode)
{
    // 0x10000 bytes are 0x8000 words; a step of 0x123 samples words across the whole array.
    NorChip chip = make_chip({.size = 0x10000});
    for (uint32_t word = 0; word < 0x8000; word += 0x123)
        EXPECT_EQ(chip_read(chip, word), 0xFFFF);
    EXPECT_EQ(chip.mode, NorMode::read_array);
}

TEST(NorChip, ProgrammingOnlyClearsBits)
{
    NorChip chip = make_chip();
    program(chip, {0x100}, 0x55);
    EXPECT_TRUE(wait_for_completion(chip, {0x100}));
    program(chip, {0x100}, 0xA5);
    EXPECT_TRUE(wait_for_completion(chip, {0x100}));
    // Programming ANDs into the word: 0x0055 & 0x00A5 = 0x0005, so the 0xA0 bits that were already
    // 0 stay 0.
    EXPECT_EQ(chip_read(chip, ByteAddr{0x100}.word()), 0x05);
    // The neighbouring word is untouched and still erased.
    EXPECT_EQ(chip_read(chip, ByteAddr{0x102}.word()), 0xFFFF);
}

TEST(NorChip, EraseSetsTheUnitBackToAllOnes)
{
    NorChip chip = make_chip({.boot = NorBoot::uniform});
    // chip_poke writes the array directly, with no command: zeros go to the last word before the
    // 64 KiB unit 0x30000-0x3FFFF, its first and last words, and the first word after it.
    for (uint32_t a : {0x2FFFEu, 0x30000u, 0x3FFFEu, 0x40000u})
        chip_poke(chip, a / 2, 0);
    sector_erase(chip, {0x34566});
    // With the default configuration this erase gives three status reads before the array reads
    // all ones.
    EXPECT_EQ(status_reads(chip, {0x34566}, 0xFFFF), 3u);
    EXPECT_EQ(chip_peek(chip, 0x2FFFE / 2), 0);
    EXPECT_EQ(chip_peek(chip, 0x30000 / 2), 0xFFFF);
    EXPECT_EQ(chip_peek(chip, 0x3FFFE / 2), 0xFFFF);
    EXPECT_EQ(chip_peek(chip, 0x40000 / 2), 0);
}

TEST(NorChip, AMirrorGivesTheStartAndFollowsEveryFinishedChange)
{
    // 0x20000 bytes are 0x10000 words, the mirror's size.
    NorChip chip = make_chip({.size = 0x20000, .boot = NorBoot::uniform});
    std::vector<uint16_t> mirror(0x10000, 0x0F0F);
    // The mirror's contents become the chip's starting array, which is why peek already shows
    // 0x0F0F.
    chip_mirror(chip, mirror.data());
    EXPECT_EQ(chip_peek(chip, 0x1234), 0x0F0F);
    program(chip, {0x100}, 0x0A0B);
    // Byte 0x100 is word 0x80; the mirror only changes once polling has ended the operation.
    EXPECT_EQ(mirror[0x80], 0x0F0F) << "changed while still busy";
    EXPECT_TRUE(wait_for_completion(chip, {0x100}));
    EXPECT_EQ(mirror[0x80], 0x0A0B);
    // Byte 0x10000 is word 0x8000, so this uniform 64 KiB unit is exactly the mirror's second
    // half, words 0x8000-0xFFFF.
    sector_erase(chip, {0x10000});
    EXPECT_TRUE(wait_for_completion(chip, {0x10000}));
    // A poke reaches the mirror as well: word 0x8001 is tail[1].
    chip_poke(chip, 0x8001, 0x1111);
    const std::vector<uint16_t> expected_tail = [] {
        std::vector<uint16_t> tail(0x8000, 0xFFFF);
        tail[1] = 0x1111;
        return tail;
    }();
    EXPECT_TRUE(std::equal(mirror.begin() + 0x8000, mirror.end(), expected_tail.begin()));
    EXPECT_TRUE(std::equal(mirror.begin(), mirror.end(), chip.array.begin()));
}

TEST(NorChip, ChipEraseSetsEveryWordToAllOnes)
{
    NorChip chip = make_chip({.size = 0x20000});
    for (uint32_t word = 0; word < 0x10000; word += 0x777)
        chip_poke(chip, word, 0x1234);
    chip_erase(chip);
    // With the default configuration a chip erase gives five status reads.
    EXPECT_EQ(status_reads(chip, {0}, 0xFFFF), 5u);
    for (uint32_t word = 0; word < 0x10000; word += 0x777)
        EXPECT_EQ(chip_peek(chip, word), 0xFFFF);
}

// Data# polling: DQ7 is the complement of DQ7 of the datum written in the
// program's last cycle, whatever the word already holds.
TEST(NorChip, ProgramStatusNeverEqualsTheDatumBeingProgrammed)
{
    struct Case {
        uint16_t old_value, data;
    } cases[] = {{0xFFFF, 0x1234}, {0xFFFF, 0x0080}, {0x0000, 0x0080}, {0x00FF, 0xFF7F},
                 {0xFFFF, 0xFFFF}, {0x0040, 0x00C0}, {0xFFFF, 0x0000}, {0x0000, 0x00FF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.old_value) + " " + std::to_string(c.data));
        // Six busy reads: one before the loop and five inside it, so the seventh read returns the
        // array.
        NorChip chip = make_chip({.program_busy = 6});
        // Word 8 is byte 16, the same word the program targets.
        chip_poke(chip, 8, c.old_value);
        program(chip, {16}, c.data);
        uint16_t previous = chip_read(chip, 8);
        EXPECT_NE(previous, c.data);
        // E.g. datum 0x0080 has DQ7 set, so every status read has DQ7 clear, whatever old_value
        // holds.
        EXPECT_EQ(previous & 0x80, ~c.data & 0x80); // DQ7: complement of the datum's DQ7
        for (int i = 1; i < 6; ++i) {
            const uint16_t status = chip_read(chip, 8);
            EXPECT_NE(status, c.data);
            EXPECT_EQ((status ^ previous) & 0x40, 0x40); // DQ6 toggles
            previous = status;
        }
        // The array ends up as old AND datum, e.g. 0x00FF & 0xFF7F = 0x007F.
        EXPECT_EQ(chip_read(chip, 8), c.old_value & c.data);
    }
}

// 0x00C0 over 0x0040 needs bit 7 to go from 0 to 1: the word keeps 0x0040,
// and a poller waiting for 0x00C0 never sees it, neither in the status
// (DQ7 0, DQ6 toggling: 0x0040 and 0x0000) nor in the array afterwards.
TEST(NorChip, ProgramNeedingAZeroToOneBitNeverShowsItsDatum)
{
    // Word 0x100 is byte 0x200, the program's target.
    NorChip chip = make_chip({.program_busy = 4});
    chip_poke(chip, 0x100, 0x0040);
    program(chip, {0x200}, 0x00C0);
    std::vector<uint16_t> reads;
    for (int i = 0; i < 6; ++i)
        reads.push_back(chip_read(chip, 0x100));
    // Four status reads for program_busy 4, then the array twice, unchanged since 0x0040 & 0x00C0
    // = 0x0040.
    EXPECT_EQ(reads, (std::vector<uint16_t>{0x0040, 0x0000, 0x0040, 0x0000, 0x0040, 0x0040}));
    EXPECT_EQ(chip.mode, NorMode::read_array);
    EXPECT_EQ(chip_peek(chip, 0x100), 0x0040);
}

TEST(NorChip, EraseStatusNeverReadsErased)
{
    NorChip chip = make_chip({.erase_busy = 50});
    sector_erase(chip, {0x20000});
    // While an erase is busy, a read at any address is a status read, here words 0x10000 to
    // 0x10031.
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(chip_read(chip, 0x10000 + uint32_t(i)), 0xFFFF); // status at any address
    // The 51st read finds the erase done and returns array data.
    EXPECT_EQ(chip_read(chip, 0x10000), 0xFFFF);
}

TEST(NorChip, BusyCountsAreStatusReads)
{
    // Busy 0 means the first read after the last cycle already shows the datum, so status_reads
    // gives 0.
    for (unsigned busy : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(busy);
        NorChip chip = make_chip({.program_busy = busy, .erase_busy = busy + 1});
        program(chip, {0x40}, 0x1111);
        EXPECT_EQ(status_reads(chip, {0x40}, 0x1111), busy);
        // The erase covers the word just programmed, so its end shows as DQ7 of all ones.
        sector_erase(chip, {0x40});
        EXPECT_EQ(status_reads(chip, {0x40}, 0xFFFF), busy + 1);
    }
}

TEST(NorChip, TimePassingDoesNotEndAnOperation)
{
    NorChip chip = make_chip();
    sector_erase(chip, {0x20000});
    // chip_tick only advances the clock; the operation still waits for its status reads.
    chip_tick(chip, 1'000'000'000);
    EXPECT_EQ(chip.clock, 1'000'000'000u);
    EXPECT_EQ(chip.mode, NorMode::busy);
}

TEST(NorChip, WritesWhileBusyAreIgnored)
{
    NorChip chip = make_chip({.program_busy = 4});
    // The first program is taken and stays busy for four status reads; the next two writes arrive
    // during that time.
    program(chip, {0x10}, 0x00FF);
    program(chip, {0x20}, 0x0000); // lands while busy
    chip_write(chip, 0, 0xF0F0);   // so does a reset
    EXPECT_EQ(status_reads(chip, {0x10}, 0x00FF), 4u);
    // Only the first program's datum landed, and the reset did not cut it short.
    EXPECT_EQ(chip_peek(chip, 0x10 / 2), 0x00FF);
    EXPECT_EQ(chip_peek(chip, 0x20 / 2), 0xFFFF);
}

TEST(NorChip, BrokenSequencesStartOver)
{
    // Busy 0 means any program that is taken would finish at once, so the peek below shows whether
    // it was taken.
    NorChip chip = make_chip({.program_busy = 0});
    chip_write(chip, 0x555, 0xAAAA);
    // The unlock breaks here, so the command and datum that follow are not a program.
    chip_write(chip, 0x2AB, 0x5555); // wrong address
    chip_write(chip, 0x555, 0xA0A0);
    chip_write(chip, 0x10, 0x0000);
    EXPECT_EQ(chip_peek(chip, 0x10), 0xFFFF);
    EXPECT_EQ(chip.mode, NorMode::read_array);

    // These three writes still act as the AA, 55 and A0 cycles, since only the low byte of each
    // one counts.
    chip_write(chip, 0x555, 0x00AA); // the upper byte of a command does not count
    chip_write(chip, 0x2AA, 0x1255);
    // 0xD55 & 0x7FF = 0x555.
    chip_write(chip, 0xD55, 0x77A0); // only A10-A0 of an unlock address count
    chip_write(chip, 0x10, 0x0F0F);
    EXPECT_EQ(chip_peek(chip, 0x10), 0x0F0F);
}

TEST(NorChip, BootSectorLayouts)
{
    struct Case {
        NorBoot boot;
        uint32_t address;     // byte address erased
        uint32_t first, size; // bytes the erase covers
    } cases[] = {
        {NorBoot::uniform, 0x0, 0x0, 0x10000},        {NorBoot::uniform, 0xF3456, 0xF0000, 0x10000},
        {NorBoot::bottom, 0x0, 0x0, 0x2000},          {NorBoot::bottom, 0x3456, 0x2000, 0x2000},
        {NorBoot::bottom, 0xFE000, 0xF0000, 0x10000}, {NorBoot::top, 0x3456, 0x0, 0x10000},
        {NorBoot::top, 0xF3456, 0xF2000, 0x2000},     {NorBoot::top, 0xFFFFE, 0xFE000, 0x2000},
        {NorBoot::dual, 0xE000, 0xE000, 0x2000},      {NorBoot::dual, 0xF0000, 0xF0000, 0x2000},
        {NorBoot::dual, 0x10000, 0x10000, 0x10000},   {NorBoot::dual, 0xEFFFE, 0xE0000, 0x10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.boot)) + " " + std::to_string(c.address));
        // erase_busy 0 finishes the erase with its last cycle, so the array can be checked without
        // polling.
        const NorConfig config{.size = 0x100000, .boot = c.boot, .erase_busy = 0};
        // chip_erase_unit gives the unit in words, so the expected byte values are halved before
        // comparing.
        const NorUnit unit = chip_erase_unit(config, c.address / 2);
        EXPECT_EQ(unit.first, c.first / 2);
        EXPECT_EQ(unit.count, c.size / 2);

        NorChip chip = make_chip(config);
        // Zeros everywhere make the erased words stand out as 0xFFFF.
        std::fill(chip.array.begin(), chip.array.end(), 0);
        sector_erase(chip, {c.address});
        for (uint32_t word = 0; word < chip.array.size(); ++word) {
            const bool inside = word >= c.first / 2 && word < (c.first + c.size) / 2;
            // Stops at the first wrong word, so a bad layout reports one failure and not
            // thousands.
            if (chip.array[word] != (inside ? 0xFFFF : 0)) {
                ADD_FAILURE() << "word " << word;
                break;
            }
        }
    }
}

TEST(NorChip, SmallChipWrapsInsideTheWindow)
{
    // A 1 MiB chip: byte 0x100040 sets an address bit above the chip's size and lands on byte
    // 0x40.
    NorChip chip = make_chip({.size = 0x100000, .program_busy = 0});
    program(chip, {0x100000 + 0x40}, 0x4242); // an address line the chip lacks
    EXPECT_EQ(chip_peek(chip, 0x40 / 2), 0x4242);
    // Word 0x400020 aliases to word 0x20 in the same way.
    EXPECT_EQ(chip_read(chip, (0x800000 + 0x40) / 2), 0x4242);
    // The unlock cycles work at their aliases too.
    chip_write(chip, 0x80555, 0xAAAA);
    chip_write(chip, 0x802AA, 0x5555);
    chip_write(chip, 0x80555, 0xA0A0);
    chip_write(chip, 0x40 / 2, 0x0202);
    EXPECT_EQ(chip_peek(chip, 0x40 / 2), 0x0202);
}

TEST(NorChip, CfiQueryModeEntryAndExit)
{
    for (uint8_t exit_cmd : {0xF0, 0xFF}) {
        SCOPED_TRACE(int(exit_cmd));
        NorChip chip = make_chip({.size = 0x400000});
        chip_poke(chip, 0x27, 0x1111);
        EXPECT_EQ(chip_read(chip, 0x27), 0x1111);
        // A single write of 0x98 at word 0x55 enters query mode from read-array mode, with no
        // unlock.
        chip_write(chip, 0x55, 0x9898);
        EXPECT_EQ(chip.mode, NorMode::cfi);
        EXPECT_EQ(chip_read(chip, 0x10), 'Q');
        EXPECT_EQ(chip_read(chip, 0x11), 'R');
        EXPECT_EQ(chip_read(chip, 0x12), 'Y');
        EXPECT_EQ(chip_read(chip, 0x27), 22); // log2 of 4 MiB
        EXPECT_EQ(chip_read(chip, 0x28), 0);
        // Byte 0x4E is word 0x27, the size word being read.
        program(chip, {0x27 * 2}, 0); // commands are not taken in query mode
        EXPECT_EQ(chip_read(chip, 0x27), 22);
        chip_write(chip, 0, uint16_t(exit_cmd << 8 | exit_cmd));
        // After the exit, the word poked before the query reads through again.
        EXPECT_EQ(chip_read(chip, 0x27), 0x1111);
    }
}

TEST(NorChip, CfiSizeWordCanBeSetAndNeedsA55Address)
{
    NorChip chip = make_chip({.cfi_size = 0xFFFF});
    // Word 0x56 is not a query address, so the chip stays in read-array mode.
    chip_write(chip, 0x56, 0x9898);
    EXPECT_EQ(chip.mode, NorMode::read_array);
    // Word 0x155 enters query mode where 0x56 did not, and 0x0098 counts as 0x98 since only the
    // low byte of a command counts.
    chip_write(chip, 0x155, 0x0098);
    EXPECT_EQ(chip_read(chip, 0x27), 0xFFFF);
    EXPECT_EQ(chip.mode, NorMode::cfi);
}

TEST(NorChip, Bare90IsIgnoredUnlessTheChipAnswersIt)
{
    // Without a maker value, a bare 0x90 changes nothing and the array still reads through.
    NorChip quiet = make_chip();
    chip_poke(quiet, 0, 0x1234);
    chip_write(quiet, 0, 0x9090);
    EXPECT_EQ(chip_read(quiet, 0), 0x1234);

    NorChip answering = make_chip({.maker = 0x0089});
    chip_poke(answering, 0, 0x1234);
    chip_write(answering, 0, 0x9090);
    // With a maker set, 0x90 enters identification: word 0 gives the maker and word 1 gives 0.
    EXPECT_EQ(chip_read(answering, 0), 0x0089);
    EXPECT_EQ(chip_read(answering, 1), 0);
    chip_write(answering, 0x55, 0x9898); // on to the CFI query
    // The default size word reads 24, as 22 did for 4 MiB.
    EXPECT_EQ(chip_read(answering, 0x27), 24);
    chip_write(answering, 0, 0xF0F0);
    EXPECT_EQ(chip_read(answering, 0), 0x1234);
}

TEST(NorChip, StuckUnitNeverFinishesUntilReset)
{
    // Byte 0x31234 lies in the default layout's 64 KiB block 0x30000-0x3FFFF, so every operation
    // touching that block hangs.
    NorChip chip = make_chip({.stuck = {0x31234}});
    chip_poke(chip, 0x30000 / 2, 0);
    sector_erase(chip, {0x30000});
    EXPECT_EQ(status_reads(chip, {0x30000}, 0xFFFF), read_limit);
    // Any address gives the status, and DQ5 is set once the busy reads are used up.
    EXPECT_EQ(chip_read(chip, 0) & 0x20, 0x20); // DQ5: its time is up
    chip_write(chip, 0, 0xF0F0);                // so the chip takes the reset
    EXPECT_EQ(chip.mode, NorMode::read_array);
    // The reset abandons the erase, so the poked zero is still there.
    EXPECT_EQ(chip_read(chip, 0x30000 / 2), 0);

    program(chip, {0x3FFFE}, 0); // same block
    EXPECT_EQ(status_reads(chip, {0x3FFFE}, 0), read_limit);
    chip_write(chip, 0, 0xF0F0);
    // The hung program is abandoned with the word still erased.
    EXPECT_EQ(chip_peek(chip, 0x3FFFE / 2), 0xFFFF);

    program(chip, {0x40000}, 0); // next block is sound
    // The next block is sound and programs in two status reads with the default configuration.
    EXPECT_EQ(status_reads(chip, {0x40000}, 0), 2u);
    EXPECT_EQ(chip_peek(chip, 0x40000 / 2), 0);

    chip_erase(chip);
    // A chip erase covers the stuck block too, so it also hangs.
    EXPECT_EQ(status_reads(chip, {0}, 0xFFFF), read_limit);
    chip_write(chip, 0, 0xF0F0);
    // The abandoned chip erase set no word anywhere, not even in sound blocks.
    EXPECT_EQ(chip_peek(chip, 0x40000 / 2), 0);
}

// As the AMD command set has it: DQ5 tells that an operation exceeded its
// time, and only then does the chip take the reset.
TEST(NorChip, HungOperationSetsDq5AfterItsBusyReadsAndOnlyThenTakesTheReset)
{
    NorChip chip = make_chip({.erase_busy = 4, .stuck = {0x20000}});
    sector_erase(chip, {0x20000});
    for (int i = 0; i < 4; ++i) {
        // A reset during the four busy reads is ignored.
        chip_write(chip, 0, 0xF0F0);                 // too early: ignored
        // 0xA0 keeps DQ7 and DQ5: DQ7 is the complement of all ones, and DQ5 is still clear.
        EXPECT_EQ(chip_read(chip, 0x100) & 0xA0, 0); // DQ7 of all ones, complemented; DQ5 clear
    }
    EXPECT_EQ(chip.mode, NorMode::busy);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(chip_read(chip, 0x100) & 0xE0, i % 2 ? 0x20 : 0x60); // DQ6 still toggles
    // None of the six cycles is taken while the erase hangs.
    sector_erase(chip, {0x40000}); // no sequence gets through, only the reset
    chip_write(chip, 0x555, 0xAAAA);
    EXPECT_EQ(chip.mode, NorMode::busy);
    // The upper byte is ignored, so 0x00F0 works as a reset, at an address other than 0.
    chip_write(chip, 0x123, 0x00F0); // at any address
    EXPECT_EQ(chip.mode, NorMode::read_array);
    // The erase never ran, so the word still reads its initial all ones.
    EXPECT_EQ(chip_read(chip, 0x100), 0xFFFF);

    program(chip, {0x40000}, 0x1234); // the chip works again, in time
    EXPECT_EQ(chip_read(chip, 0) & 0x20, 0);
    // One, not the two the same block took in the earlier test, since the DQ5 read above already
    // used up one status read.
    EXPECT_EQ(status_reads(chip, {0x40000}, 0x1234), 1u);
    EXPECT_EQ(chip_peek(chip, 0x40000 / 2), 0x1234);
}

TEST(NorChip, StuckSectorLeavesTheOtherSectorsOfItsBlockSound)
{
    // Byte 0x4000 is stuck; in the default layout bytes 0x2000 and 0x4000 fall into different
    // units, while 0x5FFE shares 0x4000's unit.
    NorChip chip = make_chip({.stuck = {0x4000}});
    sector_erase(chip, {0x2000});
    EXPECT_EQ(status_reads(chip, {0x2000}, 0xFFFF), 3u);
    sector_erase(chip, {0x5FFE});
    EXPECT_EQ(status_reads(chip, {0x5FFE}, 0xFFFF), read_limit);
}

// The last cycle of a program sequence, as the power fails right after it.
void program_cut(NorChip &chip, ByteAddr at, uint16_t data, uint64_t seed)
{
    unlock(chip);
    chip_write(chip, 0x555, 0xA0A0);
    // chip_write_last takes the place of the final cycle and cuts the power after it; the seed
    // decides how far the operation gets.
    chip_write_last(chip, at.word(), data, seed);
}

void sector_erase_cut(NorChip &chip, ByteAddr at, uint64_t seed)
{
    unlock(chip);
    chip_write(chip, 0x555, 0x8080);
    unlock(chip);
    chip_write_last(chip, at.word(), 0x3030, seed);
}

TEST(NorChip, PowerCutInAProgramLeavesSomeOfItsZeroBitsProgrammed)
{
    struct Case {
        uint16_t old_value, data;
    } cases[] = {{0xFFFF, 0x0000}, {0xFFFF, 0x1234}, {0x0FF0, 0x0000},
                 {0xF0F0, 0xFF00}, {0x8001, 0x0000}, {0xFFFF, 0xFFFF}};
    for (const Case &c : cases) {
        for (unsigned busy : {0u, 2u}) {
            SCOPED_TRACE(std::to_string(c.old_value) + " " + std::to_string(c.data) + " busy " +
                         std::to_string(busy));
            // Bits old holds as 1 and the datum clears, e.g. old 0xF0F0 and data 0xFF00 give
            // 0x00F0.
            const uint16_t to_program = c.old_value & ~c.data;
            // Counts seeds that left the word neither old nor fully programmed.
            unsigned partial = 0;
            for (uint64_t seed = 1; seed <= 64; ++seed) {
                NorChip chip = make_chip({.size = 0x10000, .program_busy = busy});
                std::vector<uint16_t> mirror(0x8000, 0xFFFF);
                mirror[0x40] = c.old_value;
                chip_mirror(chip, mirror.data());
                // Byte 0x80 is word 0x40, the word set in the mirror.
                program_cut(chip, {0x80}, c.data, seed);
                const uint16_t left = chip_peek(chip, 0x40);
                // Only bits the program clears may differ from the old value.
                EXPECT_EQ((left ^ c.old_value) & ~to_program, 0) << "seed " << seed;
                EXPECT_EQ(mirror[0x40], left);
                EXPECT_EQ(chip.mode, NorMode::off);
                // Only a word strictly between the two ends counts as partial.
                partial += left != c.old_value && left != (c.old_value & c.data);
                // No power, no more programs.
                program(chip, {0x80}, 0);
                EXPECT_EQ(chip_peek(chip, 0x40), left);
            }
            // Cases with fewer than four bits to program, e.g. 0x8001 with two, are not required
            // to show a partial word across the 64 seeds.
            if (std::popcount(to_program) >= 4) {
                EXPECT_GT(partial, 0u) << "no seed left the word half programmed";
            }
        }
    }
}

TEST(NorChip, PowerCutInAnEraseLeavesItsUnitBetweenOldAndErased)
{
    struct Case {
        NorBoot boot;
        uint32_t address;     // byte address erased
        uint32_t first, size; // bytes the erase covers
    } cases[] = {{NorBoot::uniform, 0x12344, 0x10000, 0x10000},
                 {NorBoot::dual, 0x2100, 0x2000, 0x2000},
                 {NorBoot::dual, 0x30000, 0x30000, 0x10000}};
    for (const Case &c : cases) {
        for (uint64_t seed : {1u, 2u, 3u, 1000u}) {
            SCOPED_TRACE(std::to_string(c.address) + " seed " + std::to_string(seed));
            NorChip chip = make_chip({.size = 0x100000, .boot = c.boot});
            for (uint32_t word = 0; word < chip.array.size(); ++word)
                chip_poke(chip, word, uint16_t(word * 0x9E37));
            const std::vector<uint16_t> before = chip.array;
            sector_erase_cut(chip, {c.address}, seed);
            size_t changed = 0, erased = 0, outside = 0;
            for (uint32_t word = 0; word < chip.array.size(); ++word) {
                const uint16_t now = chip.array[word];
                if (word < c.first / 2 || word >= (c.first + c.size) / 2) {
                    outside += now != before[word];
                    continue;
                }
                // An erase only raises bits: every 1 that was there before must still be set.
                EXPECT_EQ(now & before[word], before[word]) << "a bit went to 0 at " << word;
                changed += now != before[word];
                erased += now == 0xFFFF;
            }
            EXPECT_EQ(outside, 0u);
            EXPECT_GT(changed, 0u) << "the erase did not start";
            // Not every word of the unit may be all ones, or the cut came after the end.
            EXPECT_LT(erased, c.size / 2) << "the erase finished";
        }
    }
}

TEST(NorChip, PowerCutsRepeatWithTheirSeed)
{
    auto cut_erase = [](uint64_t seed) {
        NorChip chip = make_chip({.size = 0x20000, .boot = NorBoot::uniform});
        std::fill(chip.array.begin(), chip.array.end(), 0);
        sector_erase_cut(chip, {0x10000}, seed);
        return chip.array;
    };
    // The same seed gives the same array, and a different seed a different one.
    EXPECT_EQ(cut_erase(7), cut_erase(7));
    EXPECT_NE(cut_erase(7), cut_erase(8));

    auto cut_programs = [](uint64_t first_seed) {
        std::vector<uint16_t> words;
        // Sixteen cuts of programming 0 at word 0, one per seed, collected in order.
        for (uint64_t seed = first_seed; seed < first_seed + 16; ++seed) {
            NorChip chip = make_chip({.size = 0x10000});
            program_cut(chip, {0}, 0, seed);
            words.push_back(chip_peek(chip, 0));
        }
        return words;
    };
    EXPECT_EQ(cut_programs(100), cut_programs(100));
    EXPECT_NE(cut_programs(100), cut_programs(200));
}

TEST(NorChip, PowerCutOutsideAnOperationChangesNoWord)
{
    // After an unlock cycle, a command cycle, a stuck erase, a chip query.
    struct Case {
        const char *name;
        // The captureless lambdas in the table convert to this plain function pointer.
        void (*before)(NorChip &);
        uint32_t word;
        uint16_t value;
    } cases[] = {
        {"unlock", [](NorChip &) {}, 0x555, 0xAAAA},
        {"program command", [](NorChip &c) { unlock(c); }, 0x555, 0xA0A0},
        {"stuck erase",
         [](NorChip &c) {
             unlock(c);
             chip_write(c, 0x555, 0x8080);
             unlock(c);
         },
         0x20000 / 2, 0x3030},
        {"cfi", [](NorChip &) {}, 0x55, 0x9898},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NorChip chip = make_chip({.size = 0x100000, .stuck = {0x20000}});
        // Every word holds 0x1234, so any change the cut makes shows up.
        std::fill(chip.array.begin(), chip.array.end(), 0x1234);
        c.before(chip);
        // Seed 5 for each case; the power still goes off even when no operation was running.
        chip_write_last(chip, c.word, c.value, 5);
        EXPECT_TRUE(std::all_of(chip.array.begin(), chip.array.end(),
                                [](uint16_t w) { return w == 0x1234; }));
        EXPECT_EQ(chip.mode, NorMode::off);
    }
}

TEST(NorChip, ReloadTakesTheMirrorsWordsAsAnotherProgramLeftThem)
{
    NorChip chip = make_chip({.size = 0x10000});
    std::vector<uint16_t> shared(0x8000, 0xFFFF);
    chip_mirror(chip, shared.data());
    shared[0x10] = 0x0102; // written by another program's chip
    // The chip keeps its own copy, so a write to the shared buffer is not seen until it reloads.
    EXPECT_EQ(chip_read(chip, 0x10), 0xFFFF);
    chip_reload(chip);
    EXPECT_EQ(chip_read(chip, 0x10), 0x0102);
}

} // namespace
