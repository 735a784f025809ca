// Identification, sizing and the integrity test, through flashkm-sim.
#include "sim_run.h"

namespace
{

// Builds the log the driver is expected to write on load. The Intel message ends with a period and
// the AMD one does not. The megabyte text is passed in as the driver should print it, in whole
// MiB, so a 512 KiB or 64 KiB chip shows "0".
std::string load_log(const char *maker, const char *megabytes)
{
    // Any maker name other than exactly "Intel" gets the AMD wording.
    const bool intel = std::string(maker) == "Intel";
    return std::string("log \"\\n") + (intel ? "Intel NOR flash found." : "AMD NOR flash found") +
           "\\nNOR Flash (" + maker + ") size: " + megabytes + " MB total\\n\"\n";
}

// The cases show that only the full word 0x0089 counts as Intel: 0x1089 shares its low byte but
// reads as AMD, so the driver compares all 16 bits.
TEST(FlashIdentify, MakerComesFromTheWholeIdentificationWord)
{
    struct Case {
        std::vector<std::string> options;
        const char *maker;
    } cases[] = {
        {{}, "AMD"}, // the chip ignores a bare 0x90 and word 0 reads erased
        {{"--maker", "0089"}, "Intel"},
        {{"--maker", "0x89"}, "Intel"},
        {{"--maker", "1089"}, "AMD"},
        {{"--maker", "0001"}, "AMD"},
        {{"--maker", "0"}, "AMD"},
    };
    for (const Case &c : cases) {
        // Each case has either no options or exactly one option with its value, so options[1] is
        // that value.
        SCOPED_TRACE(c.options.empty() ? "no maker" : c.options[1]);
        EXPECT_EQ(sim(c.options, "load\nlog\n"), "load = 0\n" + load_log(c.maker, "16"));
    }
}

// Without --maker the chip does not answer the identification command, and the driver reads the
// array's word 0 instead. Poking 0x89 there passes for Intel. A chip that does answer 0001 stays
// AMD whatever word 0 holds.
TEST(FlashIdentify, ArrayWordZeroAnswersWhenTheChipIgnoresTheBare90)
{
    EXPECT_EQ(sim({}, "poke 0 0x89\nload\nlog\n"), "load = 0\n" + load_log("Intel", "16"));
    EXPECT_EQ(sim({"--maker", "0001"}, "poke 0 0x89\nload\nlog\n"),
              "load = 0\n" + load_log("AMD", "16"));
}

// The CFI word's low byte is a power of two: 0x18 = 24 gives 2^24 = 16777216, and 0x0118 gives the
// same, so the high byte is dropped. Exponents of 31 and up, and the erased 0xFFFF, fall back to 1
// MiB.
TEST(FlashIdentify, SizeComesFromTheLowByteOfTheCfiWord)
{
    struct Case {
        std::vector<std::string> options;
        const char *size;
        const char *megabytes;
    } cases[] = {
        {{"--cfi-size", "0018"}, "16777216", "16"},
        {{"--cfi-size", "0016"}, "4194304", "4"},
        {{"--cfi-size", "FFFF"}, "1048576", "1"}, // unreadable: the 1 MiB fallback
        {{"--cfi-size", "0013"}, "524288", "0"},
        {{"--cfi-size", "0118"}, "16777216", "16"},
        {{"--cfi-size", "001e"}, "1073741824", "1024"},
        {{"--cfi-size", "001f"}, "1048576", "1"}, // 2 GiB does not fit the result
        {{"--cfi-size", "0020"}, "1048576", "1"},
        {{"--size", "64K"}, "65536", "0"},
        {{"--size", "32M"}, "33554432", "32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[1]);
        EXPECT_EQ(sim(c.options, "load\nlog\nioctl size 0\n"),
                  "load = 0\n" + load_log("AMD", c.megabytes) + "ioctl size 0 = " + c.size + "\n");
    }
}

// Ten dots come before the verdict on a 1 MiB chip. Word 0 still holds the key 0xabab after the
// test.
TEST(FlashIntegrity, PassesWhenTheChipWrapsAtTheDetectedSize)
{
    EXPECT_EQ(sim_loaded({"--size", "1M"}, "ioctl test 0\nlog\npeek 0\n"),
              "ioctl test 0 = 1\nlog \"\\nStarting NOR integrity test:\\n..........\\n"
              "NOR integrity test passed.\\n\"\npeek 0 = 0xabab\n");
}

// A CFI byte of 0x14 claims 1 MiB, but the chip is 512 KiB and wraps at 0x80000. The key shows up
// there after five dots, and the test fails naming that address.
TEST(FlashIntegrity, FindsTheKeyInsideAChipHalfTheDetectedSize)
{
    EXPECT_EQ(
        sim_loaded({"--size", "512K", "--cfi-size", "14"}, "ioctl test 0\nlog\npeek 0\n"),
        "ioctl test 0 = 0\nlog \"\\nStarting NOR integrity test:\\n.....\\n"
        "NOR integrity test failed.\\nRead key value at address 80000\\n\"\npeek 0 = 0xabab\n");
}

// The chip is larger than the 1 MiB claimed, so the key does not reappear at the detected size.
TEST(FlashIntegrity, FailsWhenTheKeyIsMissingAtTheDetectedSize)
{
    EXPECT_EQ(sim_loaded({"--size", "2M", "--cfi-size", "14"}, "ioctl test 0\nlog\npeek 0\n"),
              "ioctl test 0 = 0\nlog \"\\nStarting NOR integrity test:\\n..........\\n"
              "NOR integrity test failed.\\nWrong size detected.\\n\"\npeek 0 = 0xabab\n");
}

// Programming can only clear bits, so 0x00ff cannot become 0xabab and ends as 0x00ab. The program
// error is logged first, then the size check fails.
TEST(FlashIntegrity, FailsWhenWordZeroCannotTakeTheKey)
{
    EXPECT_EQ(sim_loaded({"--size", "1M"}, "poke 0 0x00ff\nioctl test 0\nlog\npeek 0\n"),
              "ioctl test 0 = 0\nlog \"\\nStarting NOR integrity test:\\n"
              "\\nError programming at 0!\\n..........\\n"
              "NOR integrity test failed.\\nWrong size detected.\\n\"\npeek 0 = 0x00ab\n");
}

// The window ends where a 16 MiB chip does: the wrap cannot be seen there.
TEST(FlashIntegrity, ReportsWhatItCouldNotCheckBeyondTheWindow)
{
    // Both chip sizes print the same 163 dots. The address reported as unchecked is the detected
    // size itself.
    const std::string dots(163, '.');
    for (const char *size : {"16M", "32M"}) {
        SCOPED_TRACE(size);
        const std::string end = std::string(size) == "16M" ? "1000000" : "2000000";
        EXPECT_EQ(sim_loaded({"--size", size}, "ioctl test 0\nlog\npeek 0\n"),
                  "ioctl test 0 = 0\nlog \"\\nStarting NOR integrity test:\\n" + dots +
                      "\\nNOR integrity test incomplete.\\nSize not checked: address " + end +
                      " is outside the flash window.\\n\"\npeek 0 = 0xabab\n");
    }
}

// A CFI byte of 0x19 claims 32 MiB. The key reappears at 0x800000 after 81 dots.
TEST(FlashIntegrity, StillFindsTheKeyInsideTheWindowOnALargeChip)
{
    // An 8 MiB chip that claims 32 MiB repeats within the window.
    EXPECT_EQ(sim_loaded({"--size", "8M", "--cfi-size", "19"}, "ioctl test 0\nlog\n"),
              "ioctl test 0 = 0\nlog \"\\nStarting NOR integrity test:\\n" + std::string(81, '.') +
                  "\\nNOR integrity test failed.\\nRead key value at address 800000\\n\"\n");
}

} // namespace
