// The ioctl commands of flashkm, run through flashkm-sim.
#include "flash_ctl.h"
#include "sim_run.h"

namespace
{

// The read ioctl answers in decimal: 4660 is 0x1234.
TEST(FlashIoctl, SetAddressThenProgramWritesThatWord)
{
    EXPECT_EQ(sim_loaded({}, "ioctl set_addr 0x20000\nioctl program 0x1234\ncycles\nreads\nwaits\n"
                             "peek 0x20000\nioctl read 0x20000\n"),
              "ioctl set_addr 0x20000 = 0\nioctl program 0x1234 = 1\n" +
                  cycles_line({program_cycles(0x20000, 0x1234)}) +
                  // two reads see the chip busy; two polls of 1000 iterations
                  "reads 3\nwaits 2000\npeek 0x20000 = 0x1234\nioctl read 0x20000 = 4660\n");
}

// The current address starts at 0 each time the module is loaded.
TEST(FlashIoctl, ProgramBeforeAnySetAddressUsesAddressZero)
{
    EXPECT_EQ(sim_loaded({}, "ioctl program 0x00ff\ncycles\npeek 0\n"),
              "ioctl program 0x00ff = 1\n" + cycles_line({program_cycles(0, 0x00FF)}) +
                  "peek 0 = 0x00ff\n");
}

// Both programs go to 0x100 because programming does not advance the address. 0xff0f then 0x0f0f
// leaves 0x0f0f, and 0x102 stays erased.
TEST(FlashIoctl, CurrentAddressDoesNotMoveWhenProgramming)
{
    EXPECT_EQ(
        sim_loaded({}, "ioctl set_addr 0x100\nioctl program 0xff0f\nioctl program 0x0f0f\ncycles\n"
                       "peek 0x100\npeek 0x102\n"),
        "ioctl set_addr 0x100 = 0\nioctl program 0xff0f = 1\nioctl program 0x0f0f = 1\n" +
            cycles_line({program_cycles(0x100, 0xFF0F), program_cycles(0x100, 0x0F0F)}) +
            "peek 0x100 = 0x0f0f\npeek 0x102 = 0xffff\n");
}

// The high half 0xABCD never reaches the chip. Both the cycle log and the stored word hold only
// 0x1234.
TEST(FlashIoctl, ProgramUsesOnlyTheLow16BitsOfItsArgument)
{
    EXPECT_EQ(
        sim_loaded({}, "ioctl set_addr 0x200\nioctl program 0xABCD1234\ncycles\npeek 0x200\n"),
        "ioctl set_addr 0x200 = 0\nioctl program 0xABCD1234 = 1\n" +
            cycles_line({program_cycles(0x200, 0x1234)}) + "peek 0x200 = 0x1234\n");
}

// 0x20001 programs the word at 0x20000 and reads it back as 23130 (0x5a5a). 0x20003 reads the
// untouched word at 0x20002.
TEST(FlashIoctl, OddAddressesWorkOnTheWordOneByteBelow)
{
    EXPECT_EQ(sim_loaded({}, "ioctl set_addr 0x20001\nioctl program 0x5a5a\ncycles\n"
                             "ioctl read 0x20001\nioctl read 0x20003\n"),
              "ioctl set_addr 0x20001 = 0\nioctl program 0x5a5a = 1\n" +
                  cycles_line({program_cycles(0x20000, 0x5A5A)}) +
                  "ioctl read 0x20001 = 23130\nioctl read 0x20003 = 65535\n");
}

// "cycles 0" and "reads 1" show that a read writes no command and makes exactly one bus read. It
// uses its own argument, so 0x42 reads erased although the current address is 0x40.
TEST(FlashIoctl, ReadIsOneBusReadAndIgnoresTheCurrentAddress)
{
    EXPECT_EQ(sim_loaded({},
                         "poke 0x40 0xbeef\nioctl set_addr 0x40\nioctl read 0x42\ncycles\nreads\n"
                         "ioctl read 0x40\nioctl read 0x41\n"),
              "ioctl set_addr 0x40 = 0\nioctl read 0x42 = 65535\ncycles 0\nreads 1\n"
              "ioctl read 0x40 = 48879\nioctl read 0x41 = 48879\n");
}

// These include numbers just past the commands (8, 9) and values with the top bit set. Each
// returns 0 and writes nothing.
TEST(FlashIoctl, CommandsWithoutAnOperationReturnZeroAndDoNothing)
{
    for (const char *call : {"nop 0", "nop 0x1234", "8 0", "9 7", "0xFFFFFFFF 0", "0x80000000 5"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(sim_loaded({}, std::string("ioctl ") + call + "\ncycles\nreads\nwaits\nlog\n"),
                  std::string("ioctl ") + call + " = 0\ncycles 0\nreads 0\nwaits 0\nlog \"\"\n");
    }
}

// Sizing again repeats the sizing cycles with two reads but writes no log. The second case shows
// the answer follows the chip.
TEST(FlashIoctl, SizeCommandSizesTheChipAgainQuietly)
{
    EXPECT_EQ(sim_loaded({}, "ioctl size 0\nlog\ncycles\nreads\n"),
              "ioctl size 0 = 16777216\nlog \"\"\n" + cycles_line({sizing_cycles()}) + "reads 2\n");
    EXPECT_EQ(sim_loaded({"--size", "2M"}, "ioctl size 0\n"), "ioctl size 0 = 2097152\n");
}

// Block 0's eight 8 KiB sectors are erased one by one and the key 0xABAB is programmed at 0 before
// the chip erase. Word 0 reads 0xffff afterwards, so the chip erase clears the key too.
TEST(FlashIoctl, ChipEraseErasesBlockZeroProgramsTheKeyThenErasesTheChip)
{
    std::vector<std::string> sequences;
    for (uint32_t address = 0; address < 0x10000; address += 0x2000)
        sequences.push_back(erase_cycles(address));
    sequences.push_back(program_cycles(0, 0xABAB));
    sequences.push_back(chip_erase_cycles());

    EXPECT_EQ(sim_loaded({}, "poke 0x10 0\npoke 0x10000 0\npoke 0x7ffffe 0\npoke 0xfffffe 0\n"
                             "ioctl chip_erase 0\nlog\ncycles\nwaits\n"
                             "peek 0\npeek 0x10\npeek 0x10000\npeek 0x7ffffe\npeek 0xfffffe\n"),
              "ioctl chip_erase 0 = 1\nlog \"\\nErasing chip:\\n\\nDone.\\n\"\n" +
                  cycles_line(sequences) +
                  // eight erases of 100000 + 3 polls of 10000, a program of
                  // 2 polls of 1000, the chip erase of 100000 + 5 polls
                  "waits 1192000\n"
                  "peek 0 = 0xffff\npeek 0x10 = 0xffff\npeek 0x10000 = 0xffff\n"
                  "peek 0x7ffffe = 0xffff\npeek 0xfffffe = 0xffff\n");
}

// 17185 is 0x4321, so an Intel maker word changes neither the sequences nor the results.
TEST(FlashIoctl, SequencesWorkWhateverTheMakerIs)
{
    EXPECT_EQ(sim_loaded({"--maker", "0089"}, "ioctl set_addr 0x30\nioctl program 0x4321\ncycles\n"
                                              "ioctl erase 0x30000\nioctl read 0x30\n"),
              "ioctl set_addr 0x30 = 0\nioctl program 0x4321 = 1\n" +
                  cycles_line({program_cycles(0x30, 0x4321)}) +
                  "ioctl erase 0x30000 = 1\nioctl read 0x30 = 17185\n");
}

// FLASHKM_IOC(n) of flash_ctl.h is _IO(0xB8, n): 0xB800 + n.
TEST(FlashIoctl, EncodedNumbersRunTheSameCommandsAsTheBareOnes)
{
    const std::string script = "poke 0x40 0xbeef\nioctl {0} 0x20000\nioctl {2} 0x1234\n"
                               "ioctl {1} 0x20000\nioctl {1} 0x40\nioctl {5} 0\n"
                               "ioctl {3} 0x30000\nioctl {4} 9\ncycles\npeek 0x20000\n";
    // The generic lambda lets the same substitution take either numbering. It replaces every
    // occurrence of each slot, not only the first.
    auto with = [&](auto number) {
        std::string text = script;
        for (unsigned n = 0; n <= FLASHKM_LAST; ++n) {
            const std::string slot = "{" + std::to_string(n) + "}";
            for (size_t at; (at = text.find(slot)) != std::string::npos;)
                text.replace(at, slot.size(), number(n));
        }
        return text;
    };
    auto bare = [](unsigned n) { return std::to_string(n); };
    auto encoded = [](unsigned n) { return std::to_string(FLASHKM_IOC(n)); };
    // Each run starts a fresh simulator, so the two runs begin from the same chip state.
    std::string bare_run = sim_loaded({}, with(bare));
    std::string encoded_run = sim_loaded({}, with(encoded));
    // Only the echoed command numbers differ.
    for (unsigned n = 0; n <= FLASHKM_LAST; ++n) {
        // The trailing space keeps the replacement to the echoed command field, leaving arguments
        // and results alone.
        const std::string from = "ioctl " + encoded(n) + " ";
        for (size_t at; (at = encoded_run.find(from)) != std::string::npos;)
            encoded_run.replace(at, from.size(), "ioctl " + bare(n) + " ");
    }
    // Equal outputs alone would also hold if both runs did nothing, so the two checks below
    // confirm that the program really happened.
    EXPECT_EQ(encoded_run, bare_run);
    EXPECT_NE(bare_run.find("ioctl " + bare(FLASHKM_PROGRAM) + " 0x1234 = 1\n"), std::string::npos)
        << bare_run;
    EXPECT_NE(bare_run.find("peek 0x20000 = 0x1234\n"), std::string::npos) << bare_run;
}

TEST(FlashIoctl, NumbersBesideTheEncodedSetDoNothing)
{
    // 0xB808 is the encoded form of 8, which does nothing when bare. 0xB7FF and 0xB900 lie just
    // outside the 0xB8 range. 0x4000B805 adds high bits to an encoded command.
    for (const char *call : {"0xB808 0", "0xB7FF 0", "0xB900 0", "0x4000B805 0"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(sim_loaded({}, std::string("ioctl ") + call + "\ncycles\nreads\nlog\n"),
                  std::string("ioctl ") + call + " = 0\ncycles 0\nreads 0\nlog \"\"\n");
    }
}

} // namespace
