// Load and unload of flashkm, and what it does with addresses outside its
// window, through flashkm-sim.
#include "sim_run.h"

namespace
{

// Lines before load show no node, no mapping and no device for ioctl; after it the node is
// registered, the window mapped, and the bus has seen only the sizing's cycles.
TEST(FlashLoad, NormalLoadRegistersMapsAndSizes)
{
    EXPECT_EQ(sim({}, "state\nioctl size 0\nload\nstate\nlog\ncycles\nreads\nwaits\n"),
              "state chrdev=none mapped=no\nioctl size 0 = no device\nload = 0\n"
              "state chrdev=flash_ctl mapped=yes\n" +
                  amd_load_log(16) + cycles_line({sizing_cycles()}) + "reads 2\nwaits 0\n");
}

// A failed map leaves nothing registered or mapped and no bus cycle, so a second load fails the
// same way.
TEST(FlashLoad, UnmappableWindowRefusesTheLoadAndRegistersNothing)
{
    EXPECT_EQ(sim({"--map-fails"}, "load\nlog\nstate\ncycles\nioctl size 0\nload\n"),
              "load = -1\nlog \"Bad NOR flash window at 0 (already in use)\\r\\n\"\n"
              "state chrdev=none mapped=no\ncycles 0\nioctl size 0 = no device\nload = -1\n");
}

// The registration failure is logged first, yet the load returns 0 with the chip sized; ioctl
// still finds no device.
TEST(FlashLoad, TakenMajorIsLoggedAndTheLoadStillSucceeds)
{
    EXPECT_EQ(sim({"--major-taken"}, "load\nlog\nstate\ncycles\nioctl size 0\n"),
              "load = 0\nlog \"Unable to initialize char device\\r\\n"
              "\\nAMD NOR flash found\\nNOR Flash (AMD) size: 16 MB total\\n\"\n"
              "state chrdev=other mapped=yes\n" +
                  cycles_line({sizing_cycles()}) + "ioctl size 0 = no device\n");
}

// Unload must not release the major the load never took.
TEST(FlashLoad, UnloadLeavesAMajorItNeverHadToItsOwner)
{
    EXPECT_EQ(sim({"--major-taken"}, "load\nunload\nstate\n"),
              "load = 0\nunload\nstate chrdev=other mapped=no\n");
}

// The log keeps the load's lines and the cycles stay at the sizing's.
TEST(FlashLoad, UnloadGivesUpTheDeviceAndTheMapping)
{
    EXPECT_EQ(sim({}, "load\nunload\nstate\nioctl size 0\ncycles\nlog\n"),
              "load = 0\nunload\nstate chrdev=none mapped=no\nioctl size 0 = no device\n" +
                  cycles_line({sizing_cycles()}) + "log \"" +
                  "\\nAMD NOR flash found\\nNOR Flash (AMD) size: 16 MB total\\n\"\n");
}

// The address set before unload is dropped: the program lands at word 0 and 0x20000 stays erased.
TEST(FlashLoad, ReloadStartsAgainAtAddressZero)
{
    EXPECT_EQ(sim({}, "load\nioctl set_addr 0x20000\nunload\nload\nioctl program 0x1234\npeek "
                      "0\npeek 0x20000\n"
                      "state\n"),
              "load = 0\nioctl set_addr 0x20000 = 0\nunload\nload = 0\nioctl program 0x1234 = 1\n"
              "peek 0 = 0x1234\npeek 0x20000 = 0xffff\nstate chrdev=flash_ctl mapped=yes\n");
}

// Nothing outside the 16 MiB window is touched, whatever the chip claims.
TEST(FlashWindow, AddressesOutsideTheWindowAreRefusedAndLogged)
{
    // log holds the hex address of the expected refusal line, or is empty for an erase beyond the
    // chip, which returns 1 and logs nothing.
    struct Case {
        const char *size;
        std::string script;
        std::string result;
        std::string log;
    } cases[] = {
        {"16M", "ioctl read 0x1000000", "0", "1000000"},
        {"16M", "ioctl read 0xFFFFFFFF", "0", "ffffffff"},
        {"1M", "ioctl read 0x1000001", "0", "1000001"},
        {"16M", "ioctl set_addr 0x1000000\nioctl program 5", "0", "1000000"},
        {"16M", "ioctl set_addr 0xFFFFFFFE\nioctl program 0", "0", "fffffffe"},
        {"32M", "ioctl erase 0x1000000", "0", "1000000"},
        {"32M", "ioctl erase 0x1FF0000", "0", "1ff0000"}, // the top block lies beyond
        {"32M", "ioctl erase 0x2000000", "1", ""},        // beyond the chip: nothing to do
        {"16M", "ioctl erase 0x1000000", "1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.size) + ": " + c.script);
        const std::string out = sim_loaded({"--size", c.size}, c.script + "\ncycles\nreads\nlog\n");
        // For a one-line script rfind gives npos, which plus one wraps to 0 and keeps the whole
        // line.
        const std::string last_call = c.script.substr(c.script.rfind('\n') + 1);
        const std::string log =
            c.log.empty() ? "" : "\\nAddress " + c.log + " is outside the flash window!\\n";
        EXPECT_TRUE(out.ends_with(last_call + " = " + c.result + "\ncycles 0\nreads 0\nlog \"" +
                                  log + "\"\n"))
            << out;
        EXPECT_EQ(out.find("window fault"), std::string::npos) << out;
    }
}

// Programming the odd byte 0xFFFFFF changes the word read at 0xFFFFFE (4660 is 0x1234), so the
// window's top word is inside it.
TEST(FlashWindow, LastWordOfTheWindowIsStillReachable)
{
    EXPECT_EQ(
        sim_loaded({}, "ioctl set_addr 0xFFFFFF\nioctl program 0x1234\nioctl read 0xFFFFFE\nlog\n"),
        "ioctl set_addr 0xFFFFFF = 0\nioctl program 0x1234 = 1\nioctl read 0xFFFFFE = 4660\nlog "
        "\"\"\n");
}

// Part of a 32M chip lies past the window, but an erase at 0xFF0000, below its edge, runs
// normally.
TEST(FlashWindow, LargeChipErasesItsBlocksInsideTheWindow)
{
    EXPECT_EQ(sim_loaded({"--size", "32M"}, "ioctl erase 0xFF0000\ncycles\n"),
              "ioctl erase 0xFF0000 = 1\n" + cycles_line({erase_cycles(0xFF0000)}));
}

} // namespace
