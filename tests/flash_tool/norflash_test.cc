// norflash on the unchanged module, through flashkm-sim's device mode.
#include "norflash_run.h"


namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;

constexpr size_t chip_bytes = 1u << 20; // the 1 MiB chip of most tests

struct Chip {
    kit_test::ScratchDir dir{"norflash"};
    std::string image = (dir / "chip.bin").string();

    explicit Chip(const std::string &contents = std::string(chip_bytes, '\xff'))
    {
        write_file(image, contents);
    }
    kit_test::ProcessResult run(const std::vector<std::string> &args,
                                const std::vector<std::string> &sim_options = {})
    {
        return norflash(image, sim_options, args);
    }
    std::string contents() const { return read_file(image); }
};

TEST(Norflash, SizetagImagesGoRoundTripWhateverTheirLength)
{
    for (size_t length :
         {size_t(0), size_t(1), size_t(3), size_t(0xfffb), size_t(0x10000), size_t(0x2a001)}) {
        SCOPED_TRACE(length);
        Chip chip;
        const std::string payload = pattern(length, uint32_t(length));
        const std::string image = sizetag_image(chip.dir.path, payload);
        auto r = chip.run({"write-image", image});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(
            r.out.starts_with("wrote " + std::to_string(length + 4) + " bytes at 0x000000: "))
            << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(chip.contents().substr(0, length + 4) == read_file(image));

        r = chip.run({"read-image", (chip.dir / "back.bin").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(chip.dir / "back.bin") == payload);
        EXPECT_EQ(chip.run({"verify-image", image}).status, 0);
    }
}

TEST(Norflash, DataBesideTheImageStaysAlsoInTheImagesLastBlock)
{
    const std::string before = pattern(chip_bytes, 7);
    Chip chip(before);
    // Ends in the middle of the third block, on the odd byte of a word.
    const std::string payload = pattern(0x24000, 8);
    const std::string image = sizetag_image(chip.dir.path, payload);
    const auto r = chip.run({"write-image", image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 3 blocks erased, "), std::string::npos) << r.out;
    const std::string after = chip.contents();
    EXPECT_TRUE(after.substr(0, payload.size() + 4) == read_file(image));
    EXPECT_TRUE(after.substr(payload.size() + 4) == before.substr(payload.size() + 4))
        << "data after the image changed";
}

TEST(Norflash, OddLengthWritesKeepTheOtherByteOfTheirLastWord)
{
    const std::string before = pattern(chip_bytes, 3);
    Chip chip(before);
    write_file(chip.dir / "three.bin", "abc");
    const auto r = chip.run({"write", (chip.dir / "three.bin").string(), "0x30000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = before;
    expected.replace(0x30000, 3, "abc");
    EXPECT_TRUE(chip.contents() == expected);
}

TEST(Norflash, WritingTheSameImageAgainErasesAndProgramsNothing)
{
    Chip chip(pattern(chip_bytes, 11));
    const std::string image = sizetag_image(chip.dir.path, pattern(0x18001, 12));
    ASSERT_EQ(chip.run({"write-image", image}).status, 0);
    const std::string written = chip.contents();
    const auto stats = chip.dir / "stats.txt";
    const auto r = chip.run({"write-image", image}, {"--stats", stats.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 98309 bytes at 0x000000: 0 blocks erased, 0 words programmed, "
                     "49155 words already right\n");
    EXPECT_TRUE(chip.contents() == written);
    const auto counts = read_stats(stats);
    EXPECT_EQ(counts.at("erase encoded") + counts.at("erase bare"), 0u);
    EXPECT_EQ(counts.at("program encoded") + counts.at("program bare"), 0u);
    EXPECT_EQ(counts.at("read encoded"), 2 * 49155u); // read, then read back
}

TEST(Norflash, WritesProgramOnlyWhereBitsClearAndEraseOnlyWhereTheyMustSet)
{
    Chip chip;
    write_file(chip.dir / "a.bin", std::string("\x0f\xf0\xff\xff", 4));
    ASSERT_EQ(chip.run({"write", (chip.dir / "a.bin").string(), "0x20000"}).status, 0);
    // Only bits going from 1 to 0: no erase, one word programmed.
    write_file(chip.dir / "b.bin", std::string("\x0f\xf0\x7f\xff", 4));
    auto r = chip.run({"write", (chip.dir / "b.bin").string(), "0x20000"});
    EXPECT_EQ(r.out, "wrote 4 bytes at 0x020000: 0 blocks erased, 1 words programmed, "
                     "1 words already right\n");
    // A bit going from 0 to 1: one erase.
    write_file(chip.dir / "c.bin", std::string("\xff\xf0\x7f\xff", 4));
    r = chip.run({"write", (chip.dir / "c.bin").string(), "0x20000"});
    EXPECT_EQ(r.out, "wrote 4 bytes at 0x020000: 1 blocks erased, 2 words programmed, "
                     "0 words already right\n");
    std::string expected(chip_bytes, '\xff');
    expected.replace(0x20000, 4, "\xff\xf0\x7f\xff");
    EXPECT_TRUE(chip.contents() == expected);
}

TEST(Norflash, EraseMakesTheRangeRead0xffAndKeepsTheRest)
{
    const std::string before = pattern(chip_bytes, 5);
    for (const auto &[offset, length] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0x10000}, {0x1fffe, 5}, {0xf0000, 0x10000}, {0x4, 0x30001}}) {
        SCOPED_TRACE(offset);
        Chip chip(before);
        const auto r = chip.run({"erase", std::to_string(offset), std::to_string(length)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = before;
        expected.replace(offset, length, std::string(length, '\xff'));
        EXPECT_TRUE(chip.contents() == expected);
    }
}

TEST(Norflash, ReadCopiesAnyRange)
{
    const std::string before = pattern(chip_bytes, 9);
    Chip chip(before);
    const auto r = chip.run({"read", "0x12345", "77", (chip.dir / "out.bin").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "read 77 bytes at 0x012345 into " + (chip.dir / "out.bin").string() + "\n");
    EXPECT_EQ(read_file(chip.dir / "out.bin"), before.substr(0x12345, 77));
}

TEST(Norflash, VerifyImageFindsOneFlippedBit)
{
    Chip chip;
    const std::string image = sizetag_image(chip.dir.path, pattern(5000, 1));
    ASSERT_EQ(chip.run({"write-image", image}).status, 0);
    std::string flipped = chip.contents();
    flipped[0x1001] = char(flipped[0x1001] ^ 0x10);
    write_file(chip.image, flipped);
    const auto r = chip.run({"verify-image", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: the flash differs from " + image + " at offset 0x001001\n");
}

TEST(Norflash, InfoGivesTheChipSize)
{
    Chip chip;
    EXPECT_EQ(chip.run({"info"}).out, "1048576 bytes, 16 blocks of 64 KiB\n");
    EXPECT_EQ(chip.run({"-q", "info"}).out, "");
}

TEST(Norflash, RefusalsLeaveTheChipAsItWas)
{
    const std::string before = pattern(chip_bytes, 21);
    Chip chip(before);
    const auto dir = chip.dir.path;
    write_file(dir / "bad-prefix.img", std::string("\x05\0\0\0abcd", 8));
    write_file(dir / "short.img", std::string("\x01\0", 2));
    sizetag_image(dir, pattern(chip_bytes, 2)); // one prefix too big for the chip
    fs::rename(dir / "image.bin", dir / "big.img");
    write_file(dir / "data.bin", "data");
    fs::create_directory(dir / "folder");
    const std::string missing = (dir / "missing.bin").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"write-image", missing}, missing + ": No such file or directory"},
        {{"write-image", (dir / "folder").string()},
         (dir / "folder").string() + ": Is a directory"},
        {{"write-image", (dir / "bad-prefix.img").string()}, "not an image"},
        {{"write-image", (dir / "short.img").string()}, "not an image"},
        {{"verify-image", (dir / "bad-prefix.img").string()}, "not an image"},
        {{"write-image", (dir / "big.img").string()}, "do not fit in the chip of 1048576 bytes"},
        {{"write", (dir / "data.bin").string(), "0xffffe"}, "4 bytes at 0x0ffffe do not fit"},
        {{"write", (dir / "data.bin").string(), "0x1001"}, "the offset 0x001001 is odd"},
        {{"write", missing, "0"}, "No such file or directory"},
        {{"erase", "3", "2"}, "the offset 0x000003 is odd"},
        {{"erase", "0xf0000", "0x10001"}, "do not fit"},
        {{"read", "0xfffff", "2", (dir / "out.bin").string()}, "do not fit"},
        {{"read-image", (dir / "out.bin").string()}, "the flash holds no image"},
        {{"-d", (dir / "no-node").string(), "info"},
         "cannot open " + (dir / "no-node").string() + ": No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = chip.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("norflash: ")) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(chip.contents() == before);
    }
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST(Norflash, ReadImageRefusesAnErasedOrOversizedLength)
{
    for (const std::string &prefix :
         {std::string("\xff\xff\xff\xff"), std::string("\xfd\xff\x0f\x00", 4)}) {
        std::string contents = pattern(chip_bytes, 4);
        contents.replace(0, 4, prefix);
        Chip chip(contents);
        const auto r = chip.run({"read-image", (chip.dir / "out.bin").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("norflash: the flash holds no image")) << r.err;
        EXPECT_FALSE(fs::exists(chip.dir / "out.bin"));
    }
}

TEST(Norflash, AStuckBlockStopsTheWriteAndIsNamed)
{
    // Blocks are erased first, then programmed: so the blocks before the
    // stuck one hold the image on an erased chip and are erased otherwise.
    Chip erased_chip;
    const std::string image = sizetag_image(erased_chip.dir.path, pattern(0x28000, 6));
    struct Case {
        std::string contents;
        std::string message;
        std::string first_blocks;
    } cases[] = {
        {std::string(chip_bytes, '\xff'),
         "programming failed at 0x020000; block 0x020000-0x02ffff may now hold partial data",
         read_file(image).substr(0, 0x20000)},
        {std::string(chip_bytes, '\0'),
         "erasing failed at 0x020000; block 0x020000-0x02ffff may now hold partial data",
         std::string(0x20000, '\xff')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Chip chip(c.contents);
        const auto r = chip.run({"write-image", image}, {"--stuck", "0x20010"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "norflash: " + c.message + "\n");
        const std::string after = chip.contents();
        EXPECT_TRUE(after.substr(0, 0x20000) == c.first_blocks);
        EXPECT_TRUE(after.substr(0x30000) == c.contents.substr(0x30000));
    }
}

TEST(Norflash, UsageErrorsGiveStatus2AndTheUsage)
{
    Chip chip;
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{},
                                               {"frob"},
                                               {"info", "x"},
                                               {"write", "a"},
                                               {"-x", "info"},
                                               {"-d"},
                                               {"read", "0x", "2", "f"},
                                               {"erase", "0", "-1"}}) {
        SCOPED_TRACE(args.empty() ? "" : args[0]);
        const auto r = chip.run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: norflash [-d NODE] [-q] COMMAND [ARG...]"), std::string::npos);
    }
    const auto r = chip.run({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("usage: norflash")) << r.out;
}

TEST(Norflash, QuietPrintsOnlyErrors)
{
    Chip chip;
    const std::string image = sizetag_image(chip.dir.path, pattern(300, 2));
    auto r = chip.run({"-q", "write-image", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    r = chip.run({"-q", "write", (chip.dir / "none").string(), "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

// Under a terminal each phase rewrites its own line in place.
TEST(Norflash, OnATerminalEachPhaseShowsAProgressLine)
{
    Chip chip(std::string(chip_bytes, '\0'));
    const std::string image = sizetag_image(chip.dir.path, pattern(0x20000, 3));
    kit_test::Child child(norflash_argv(chip.image, {}, {"write-image", image}),
                          {.terminal = true});
    EXPECT_EQ(child.wait_exit(), 0);
    const std::string &out = child.output();
    for (const char *phase : {"reading", "erasing", "programming", "verifying"}) {
        SCOPED_TRACE(phase);
        // The last rewrite of the phase's line, up to the terminal's line end.
        const auto line = out.rfind(std::string("\r") + phase);
        ASSERT_NE(line, std::string::npos) << out;
        const std::string last = out.substr(line, out.find("\r\n", line) - line);
        EXPECT_NE(last.find(" 100%  "), std::string::npos) << last;
        EXPECT_NE(last.find(" bytes  "), std::string::npos) << last;
        EXPECT_NE(last.find(" KiB/s"), std::string::npos) << last;
    }
    EXPECT_NE(out.find("wrote 131076 bytes at 0x000000: 3 blocks erased"), std::string::npos);
}

TEST(Norflash, CtrlCStopsBetweenCallsAndSaysWhatIsWritten)
{
    const std::string before = pattern(chip_bytes, 31);
    Chip chip(before);
    const std::string payload = pattern(0xa0000, 32);
    const std::string image = sizetag_image(chip.dir.path, payload);
    // A slow chip, so that the interrupt lands while words are programmed.
    kit_test::Child child(
        norflash_argv(chip.image, {"--program-busy", "3000"}, {"write-image", image}),
        {.terminal = true});
    // The line's second showing comes after some words are programmed.
    size_t first = 0;
    ASSERT_TRUE(child.wait_for("\rprogramming", 60, 0, &first)) << child.output();
    ASSERT_TRUE(child.wait_for("\rprogramming", 60, first)) << child.output();
    child.write("\x03");
    EXPECT_EQ(child.wait_exit(60), 130);
    const std::string &out = child.output();
    const std::string said = "norflash: interrupted while programming; the range is written below ";
    const auto at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    const uint32_t below = uint32_t(std::stoul(out.substr(at + said.size(), 8), nullptr, 16));
    EXPECT_NE(out.find(", not from there on to 0x0a0004\r\n", at), std::string::npos) << out;
    EXPECT_GT(below, 0u);
    EXPECT_LT(below, payload.size() + 4);
    const std::string after = chip.contents();
    EXPECT_TRUE(after.substr(0, below) == read_file(image).substr(0, below));
    EXPECT_TRUE(after.substr(0xb0000) == before.substr(0xb0000))
        << "blocks beyond the range changed";
    // Data past the image in its last block was kept through the erase.
    EXPECT_TRUE(after.substr(payload.size() + 4, 0xb0000 - payload.size() - 4) ==
                before.substr(payload.size() + 4, 0xb0000 - payload.size() - 4));
}

TEST(Norflash, PicksTheEncodedNumbersAndFallsBackToTheBareOnes)
{
    const std::string payload = pattern(0x14001, 40);
    struct Case {
        std::vector<std::string> sim;
        bool encoded;
    } cases[] = {{{}, true}, {{"--current-kernel"}, true}, {{"--bare-only"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sim.empty() ? "default" : c.sim[0]);
        Chip chip(pattern(chip_bytes, 41));
        const std::string image = sizetag_image(chip.dir.path, payload);
        auto options = c.sim;
        options.insert(options.end(), {"--stats", (chip.dir / "stats").string()});
        const auto r = chip.run({"write-image", image}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(chip.contents().substr(0, payload.size() + 4) == read_file(image));
        const auto s = read_stats(chip.dir / "stats");
        const char *used = c.encoded ? " encoded" : " bare";
        const char *unused = c.encoded ? " bare" : " encoded";
        EXPECT_GT(s.at(std::string("program") + used), 0u);
        EXPECT_EQ(s.at(std::string("program") + unused), 0u);
        EXPECT_GT(s.at(std::string("erase") + used), 0u);
        EXPECT_EQ(s.at(std::string("erase") + unused), 0u);
        EXPECT_EQ(s.at(std::string("size") + " encoded"), 1u); // the probe
        EXPECT_EQ(s.at("other"), 0u);
    }
}

TEST(Norflash, NeverIssuesBareCommand2WhereTheKernelTakesIt)
{
    const std::string before = pattern(chip_bytes, 50);
    Chip chip(before);
    const std::string image = sizetag_image(chip.dir.path, pattern(100, 51));
    const auto stats = (chip.dir / "stats").string();
    const std::vector<std::string> older_module{"--bare-only", "--current-kernel", "--stats",
                                                stats};
    auto r = chip.run({"write-image", image}, older_module);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: the module answers only the bare ioctl numbers, and on Linux "
                     "6.1.0 the kernel itself takes number 2 (FIGETBSZ), so no word can be "
                     "programmed; load a module that has the numbers of flash_ctl.h\n");
    EXPECT_TRUE(chip.contents() == before);
    EXPECT_EQ(read_stats(stats).at("program bare"), 0u);
    // Reading needs no command 2.
    r = chip.run({"read", "0", "16", (chip.dir / "out").string()}, older_module);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(chip.dir / "out"), before.substr(0, 16));
}

} // namespace
