// Block and sector erase, and the time-outs of every poll, through flashkm-sim.
#include "sim_run.h"

#include <cstdio>

namespace
{

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(value));
    return text;
}

struct EraseCase {
    const char *size;
    uint32_t address;
    std::vector<uint32_t> sequences; // addresses of the erase sequences issued
};

TEST(FlashErase, SequencesIssuedForEachAddress)
{
    const auto eight = [](uint32_t first) {
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < 8; ++k)
            v.push_back(first + k * 0x2000);
        return v;
    };
    std::vector<uint32_t> tiny = eight(0); // 64 KiB: block 0 is also the top block
    for (uint32_t k = 1; k < 8; ++k)
        tiny.push_back(k * 0x2000);

    const EraseCase cases[] = {
        {"16M", 0, eight(0)},
        {"16M", 0xFF0000, eight(0xFF0000)},
        {"16M", 0xFF0002, {0xFF0002}}, // the top-block test is exact
        {"16M", 0x10000, {0x10000}},
        {"16M", 0x12344, {0x12344}},
        {"16M", 0x2000, {0x2000}},
        {"16M", 0xFFFFFE, {0xFFFFFE}},
        {"16M", 0x1000000, {}}, // at or beyond the size: nothing
        {"16M", 0xFFFFFFFF, {}},
        {"1M", 0xF0000, eight(0xF0000)},
        {"1M", 0x100000, {}},
        {"1M", 0x100001, {}},
        {"64K", 0, tiny},
    };
    for (const EraseCase &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + hex(c.address));
        std::vector<std::string> cycles;
        for (uint32_t a : c.sequences)
            cycles.push_back(erase_cycles(a));
        const std::string call = "ioctl erase " + hex(c.address);
        EXPECT_EQ(sim_loaded({"--size", c.size}, call + "\ncycles\nlog\n"),
                  call + " = 1\n" + cycles_line(cycles) + "log \"\"\n");
    }
}

TEST(FlashErase, ErasesTheWholeBlockHoldingTheAddress)
{
    EXPECT_EQ(sim_loaded({}, "poke 0xfffe 0\npoke 0x10000 0\npoke 0x1fffe 0\npoke 0x20000 0\n"
                             "ioctl erase 0x12345\n"
                             "peek 0xfffe\npeek 0x10000\npeek 0x1fffe\npeek 0x20000\n"),
              "ioctl erase 0x12345 = 1\n"
              "peek 0xfffe = 0x0000\npeek 0x10000 = 0xffff\npeek 0x1fffe = 0xffff\n"
              "peek 0x20000 = 0x0000\n");
}

TEST(FlashErase, BlockZeroIsErasedWholeWhateverTheBootLayout)
{
    for (const char *boot : {"uniform", "bottom", "top", "dual"}) {
        SCOPED_TRACE(boot);
        EXPECT_EQ(sim_loaded({"--boot", boot, "--size", "1M"},
                             "poke 0 0\npoke 0x2000 0\npoke 0xfffe 0\npoke 0xf0000 0\n"
                             "poke 0xffffe 0\npoke 0x10000 0\n"
                             "ioctl erase 0\nioctl erase 0xf0000\n"
                             "peek 0\npeek 0x2000\npeek 0xfffe\npeek 0xf0000\npeek 0xffffe\n"
                             "peek 0x10000\n"),
                  "ioctl erase 0 = 1\nioctl erase 0xf0000 = 1\n"
                  "peek 0 = 0xffff\npeek 0x2000 = 0xffff\npeek 0xfffe = 0xffff\n"
                  "peek 0xf0000 = 0xffff\npeek 0xffffe = 0xffff\npeek 0x10000 = 0x0000\n");
    }
}

// A time-out runs its polls at their full count: one read, then 100001.
TEST(FlashErase, BlockEraseTimesOutOnAStuckBlock)
{
    EXPECT_EQ(sim_loaded({"--stuck", "0x3abcd"}, "poke 0x30000 0\nioctl erase 0x30000\nlog\nreads\n"
                                                 "waits\npeek 0x30000\n"),
              "ioctl erase 0x30000 = 0\nlog \"\\nError erasing at 30000!\\n\"\n"
              "reads 100002\nwaits 1000110000\npeek 0x30000 = 0x0000\n");
    EXPECT_EQ(sim_loaded({"--stuck", "0x30000"}, "ioctl erase 0x30001\nlog\n"),
              "ioctl erase 0x30001 = 0\nlog \"\\nError erasing at 30001!\\n\"\n");
}

// Every sector of block 0 is tried; the chip is reset after the one that
// timed out, so the sectors after it are erased, but the block is not.
TEST(FlashErase, StuckSectorOfBlockZeroFailsTheBlockErase)
{
    std::vector<std::string> sequences;
    for (uint32_t address = 0; address < 0x10000; address += 0x2000) {
        sequences.push_back(erase_cycles(address));
        if (address == 0x4000)
            sequences.push_back(cycle(0, 0xF0F0));
    }
    EXPECT_EQ(sim_loaded({"--stuck", "0x4000"},
                         "poke 0x4000 0\npoke 0x6000 0\nioctl erase 0\nlog\ncycles\n"
                         "ioctl read 0x4000\nioctl read 0x6000\nioctl read 0x100\n"),
              "ioctl erase 0 = 0\nlog \"\\nError erasing at 4000!\\n\"\n" + cycles_line(sequences) +
                  "ioctl read 0x4000 = 0\nioctl read 0x6000 = 65535\nioctl read 0x100 = 65535\n");
}

// A chip left showing the status of a timed-out operation would answer
// every later poll with that status word, and a program whose data equals
// it would pass for done. The reset after the time-out prevents that; the
// table holds both status words of a hung erase (DQ6 toggles, DQ5 set).
TEST(FlashErase, ProgramAfterATimedOutEraseProgramsItsWord)
{
    for (const char *data : {"0x0020", "0x0060"}) {
        SCOPED_TRACE(data);
        const uint16_t value = uint16_t(std::stoul(data, nullptr, 16));
        EXPECT_EQ(
            sim_loaded({"--stuck", "0x30000"},
                       std::string("ioctl erase 0x30000\nioctl set_addr 0x50000\nioctl program ") +
                           data + "\nlog\ncycles\npeek 0x50000\n"),
            std::string("ioctl erase 0x30000 = 0\nioctl set_addr 0x50000 = 0\nioctl program ") +
                data + " = 1\nlog \"\\nError erasing at 30000!\\n\"\n" +
                cycles_line(
                    {erase_cycles(0x30000), cycle(0, 0xF0F0), program_cycles(0x50000, value)}) +
                "peek 0x50000 = " + data + "\n");
    }
}

// Each time-out ends with the reset command; a program or erase that
// finishes in time writes nothing after its sequence.
TEST(FlashErase, TimeOutsAndOnlyTimeOutsEndWithAReset)
{
    struct Case {
        std::vector<std::string> options;
        std::string script;
        std::string cycles;
    } cases[] = {
        {{},
         "poke 0x100 0\nioctl set_addr 0x100\nioctl program 1\n",
         cycles_line({program_cycles(0x100, 1), cycle(0, 0xF0F0)})},
        {{"--stuck", "0x50000"},
         "ioctl set_addr 0x50000\nioctl program 0\n",
         cycles_line({program_cycles(0x50000, 0), cycle(0, 0xF0F0)})},
        {{"--stuck", "0x50000"},
         "ioctl erase 0x50000\n",
         cycles_line({erase_cycles(0x50000), cycle(0, 0xF0F0)})},
        {{}, "ioctl set_addr 0x100\nioctl program 1\n", cycles_line({program_cycles(0x100, 1)})},
        {{}, "ioctl erase 0x50000\n", cycles_line({erase_cycles(0x50000)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const std::string out = sim_loaded(c.options, c.script + "cycles\n");
        EXPECT_TRUE(out.ends_with(c.cycles)) << out;
    }
}

TEST(FlashErase, ProgramTimesOutWhenABitWouldHaveToGoFrom0To1)
{
    EXPECT_EQ(
        sim_loaded({},
                   "poke 0x20000 0x0f0f\nioctl set_addr 0x20000\nioctl program 0x1f0f\nlog\nreads\n"
                   "waits\npeek 0x20000\n"),
        "ioctl set_addr 0x20000 = 0\nioctl program 0x1f0f = 0\n"
        "log \"\\nError programming at 20000!\\n\"\nreads 100002\nwaits 100001000\n"
        "peek 0x20000 = 0x0f0f\n");
}

TEST(FlashErase, ProgramTimesOutInAStuckBlockAndNamesTheOddAddress)
{
    EXPECT_EQ(sim_loaded({"--stuck", "0x50000"},
                         "ioctl set_addr 0x5fff3\nioctl program 0\nlog\npeek 0x5fff2\n"),
              "ioctl set_addr 0x5fff3 = 0\nioctl program 0 = 0\nlog \"\\nError programming at "
              "5fff3!\\n\"\n"
              "peek 0x5fff2 = 0xffff\n");
}

TEST(FlashErase, ProgramThatReadsBackAtOnceNeedsNoWait)
{
    EXPECT_EQ(sim_loaded({"--program-busy", "0"}, "ioctl program 0x1234\nreads\nwaits\n"),
              "ioctl program 0x1234 = 1\nreads 1\nwaits 0\n");
}

TEST(FlashErase, ChipEraseTimeOutRunsAllTenMillionPolls)
{
    const std::string dots(100, '.');
    // Block 0: eight erases of four reads; the key: three reads; then the
    // chip erase's first read and 10000001 polls.
    EXPECT_EQ(sim_loaded({"--stuck", "0x10000"}, "ioctl chip_erase 0\nlog\nreads\nwaits\n"),
              "ioctl chip_erase 0 = 0\nlog \"\\nErasing chip:\\n" + dots +
                  "\\nError erasing chip!\\n\"\nreads 10000037\nwaits 100001152000\n");
}

TEST(FlashErase, ChipEraseStopsWhenBlockZeroCannotBeErased)
{
    EXPECT_EQ(sim_loaded({"--stuck", "0"}, "ioctl chip_erase 0\nlog\ncycles\n"),
              "ioctl chip_erase 0 = 0\nlog \"\\nErasing chip:\\n\\nError erasing at 0!\\n\"\n" +
                  cycles_line({erase_cycles(0), cycle(0, 0xF0F0)}));
}

} // namespace
