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
        const std::string call = "ioctl 3 " + hex(c.address);
        EXPECT_EQ(sim_loaded({"--size", c.size}, call + "\ncycles\nlog\n"),
                  call + " = 1\n" + cycles_line(cycles) + "log \"\"\n");
    }
}

TEST(FlashErase, ErasesTheWholeBlockHoldingTheAddress)
{
    EXPECT_EQ(sim_loaded({}, "poke 0xfffe 0\npoke 0x10000 0\npoke 0x1fffe 0\npoke 0x20000 0\n"
                             "ioctl 3 0x12345\n"
                             "peek 0xfffe\npeek 0x10000\npeek 0x1fffe\npeek 0x20000\n"),
              "ioctl 3 0x12345 = 1\n"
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
                             "ioctl 3 0\nioctl 3 0xf0000\n"
                             "peek 0\npeek 0x2000\npeek 0xfffe\npeek 0xf0000\npeek 0xffffe\n"
                             "peek 0x10000\n"),
                  "ioctl 3 0 = 1\nioctl 3 0xf0000 = 1\n"
                  "peek 0 = 0xffff\npeek 0x2000 = 0xffff\npeek 0xfffe = 0xffff\n"
                  "peek 0xf0000 = 0xffff\npeek 0xffffe = 0xffff\npeek 0x10000 = 0x0000\n");
    }
}

// A time-out runs its polls at their full count: one read, then 100001.
TEST(FlashErase, BlockEraseTimesOutOnAStuckBlock)
{
    EXPECT_EQ(sim_loaded({"--stuck", "0x3abcd"}, "poke 0x30000 0\nioctl 3 0x30000\nlog\nreads\n"
                                                 "waits\npeek 0x30000\n"),
              "ioctl 3 0x30000 = 0\nlog \"\\nError erasing at 30000!\\n\"\n"
              "reads 100002\nwaits 1000110000\npeek 0x30000 = 0x0000\n");
    EXPECT_EQ(sim_loaded({"--stuck", "0x30000"}, "ioctl 3 0x30001\nlog\n"),
              "ioctl 3 0x30001 = 0\nlog \"\\nError erasing at 30001!\\n\"\n");
}

TEST(FlashErase, StuckSectorOfBlockZeroIsOnlyLoggedAndLeavesTheChipBusy)
{
    // The chip is not reset after a time-out, so the sectors after the
    // stuck one find it still busy. A later sizing resets it.
    const std::string out = sim_loaded({"--stuck", "0x4000"},
                                       "ioctl 3 0\nlog\nioctl 1 0x100\nioctl 5 0\nioctl 1 0x100\n");
    std::string log;
    for (const char *a : {"4000", "6000", "8000", "a000", "c000", "e000"})
        log += std::string("\\nError erasing at ") + a + "!\\n";
    const std::string head = "ioctl 3 0 = 1\nlog \"" + log + "\"\n";
    ASSERT_TRUE(out.starts_with(head)) << out;
    const std::string status = out.substr(head.size(), out.find('\n', head.size()) - head.size());
    EXPECT_TRUE(status == "ioctl 1 0x100 = 0" || status == "ioctl 1 0x100 = 64") << status;
    EXPECT_TRUE(out.ends_with("ioctl 5 0 = 16777216\nioctl 1 0x100 = 65535\n")) << out;
}

TEST(FlashErase, ProgramTimesOutWhenABitWouldHaveToGoFrom0To1)
{
    EXPECT_EQ(sim_loaded({}, "poke 0x20000 0x0f0f\nioctl 0 0x20000\nioctl 2 0x1f0f\nlog\nreads\n"
                             "waits\npeek 0x20000\n"),
              "ioctl 0 0x20000 = 0\nioctl 2 0x1f0f = 0\n"
              "log \"\\nError programming at 20000!\\n\"\nreads 100002\nwaits 100001000\n"
              "peek 0x20000 = 0x0f0f\n");
}

TEST(FlashErase, ProgramTimesOutInAStuckBlockAndNamesTheOddAddress)
{
    EXPECT_EQ(sim_loaded({"--stuck", "0x50000"}, "ioctl 0 0x5fff3\nioctl 2 0\nlog\npeek 0x5fff2\n"),
              "ioctl 0 0x5fff3 = 0\nioctl 2 0 = 0\nlog \"\\nError programming at 5fff3!\\n\"\n"
              "peek 0x5fff2 = 0xffff\n");
}

TEST(FlashErase, ProgramThatReadsBackAtOnceNeedsNoWait)
{
    EXPECT_EQ(sim_loaded({"--program-busy", "0"}, "ioctl 2 0x1234\nreads\nwaits\n"),
              "ioctl 2 0x1234 = 1\nreads 1\nwaits 0\n");
}

TEST(FlashErase, ChipEraseTimeOutRunsAllTenMillionPolls)
{
    const std::string dots(100, '.');
    // Block 0: eight erases of four reads; the key: three reads; then the
    // chip erase's first read and 10000001 polls.
    EXPECT_EQ(sim_loaded({"--stuck", "0x10000"}, "ioctl 7 0\nlog\nreads\nwaits\n"),
              "ioctl 7 0 = 0\nlog \"\\nErasing chip:\\n" + dots +
                  "\\nError erasing chip!\\n\"\nreads 10000037\nwaits 100001152000\n");
}

TEST(FlashErase, ChipEraseStopsWhenBlockZeroCannotBeErased)
{
    EXPECT_EQ(sim_loaded({"--stuck", "0"}, "ioctl 7 0\nlog\ncycles\n"),
              "ioctl 7 0 = 0\nlog \"\\nErasing chip:\\n\\nError erasing at 0!\\n\"\n" +
                  cycles_line({erase_cycles(0)}));
}

} // namespace
