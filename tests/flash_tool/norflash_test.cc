// norflash as a process on the unchanged module, through flashkm-sim's device
// mode: what needs one (statuses, the terminal, signals, device mode's
// numbers on this PC's kernel). What needs none is in norflash_core_test.
#include "norflash_run.h"

#include <cstdio>
#include <sstream>

#include <sys/utsname.h>

namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;

// 1 MiB is 16 blocks of 64 KiB, as info reports.
constexpr size_t chip_bytes = 1u << 20; // the 1 MiB chip of most tests

using Chip = SimChip;

TEST(Norflash, InfoGivesTheChipSize)
{
    Chip chip;
    EXPECT_EQ(chip.run({"info"}).out, "1048576 bytes, 16 blocks of 64 KiB\n");
    // -q silences even info's one line.
    EXPECT_EQ(chip.run({"-q", "info"}).out, "");
}

TEST(Norflash, AStuckBlockStopsTheWriteAndIsNamed)
{
    // Block by block: the blocks before the stuck one hold the image but its
    // length word, which stays erased; the stuck block and those after it
    // keep what they held.
    Chip erased_chip;
    // The 0x28004-byte image spans blocks 0 and 1 and the first 0x8004 bytes of block 2, where the
    // stuck word 0x20010 lies.
    const std::string image = sizetag_image(erased_chip.dir.path, pattern(0x28000, 6));
    // Blocks 0 and 1 end up holding the image, except that the length word stays erased.
    const std::string first_blocks = "\xff\xff\xff\xff" + read_file(image).substr(4, 0x20000 - 4);
    const std::string state = "; the range is written below 0x020000, not from there on to "
                              "0x028004; the image's length word reads erased, so read-image "
                              "refuses it";
    // On the erased chip the first failure is in programming. On the zeroed chip block 2 needs an
    // erase first, and that erase fails.
    struct Case {
        std::string contents;
        std::string message;
    } cases[] = {
        {std::string(chip_bytes, '\xff'),
         "programming failed at 0x020000; block 0x020000-0x02ffff holds part of the range's new "
         "data" +
             state},
        {std::string(chip_bytes, '\0'),
         "erasing failed at 0x020000; block 0x020000-0x02ffff holds none of the range's new data, "
         "and its words outside the range are kept" +
             state},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Chip chip(c.contents);
        const auto r = chip.run({"write-image", image}, {"--stuck", "0x20010"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "norflash: " + c.message + "\n");
        const std::string after = chip.contents();
        EXPECT_TRUE(after.substr(0, 0x20000) == first_blocks);
        // Block 2 is not compared: in the first case it holds part of the new data.
        EXPECT_TRUE(after.substr(0x30000) == c.contents.substr(0x30000));
        // With the length word erased, read-image finds no image.
        EXPECT_EQ(chip.run({"read-image", (chip.dir / "out.bin").string()}).status, 1);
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
        // The empty argument list shows as an empty trace.
        SCOPED_TRACE(args.empty() ? "" : args[0]);
        const auto r = chip.run(args);
        EXPECT_EQ(r.status, 2);
        // Status 2 puts the usage on standard error. -h instead gives status 0 and puts it on
        // standard output.
        EXPECT_NE(r.err.find("usage: norflash [-d NODE] "), std::string::npos);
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
    // A missing input file fails, and under -q only the error is printed, on standard error.
    r = chip.run({"-q", "write", (chip.dir / "none").string(), "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

// Under a terminal the whole command has one line, rewritten in place.
TEST(Norflash, OnATerminalOneProgressLineShowsTheWholeCommand)
{
    // A zeroed chip makes every block need an erase: 131076 bytes (0x20004) reach into block 2, so
    // 3 blocks are erased.
    Chip chip(std::string(chip_bytes, '\0'));
    const std::string image = sizetag_image(chip.dir.path, pattern(0x20000, 3));
    kit_test::Child child(norflash_argv(chip.image, {}, {"write-image", image}),
                          {.terminal = true});
    EXPECT_EQ(child.wait_exit(), 0);
    const std::string &out = child.output();
    const auto summary = out.find("wrote 131076 bytes at 0x000000: 3 blocks erased");
    ASSERT_NE(summary, std::string::npos) << out;
    // Every rewrite comes before the one line end ahead of the summary.
    ASSERT_TRUE(out.substr(0, summary).ends_with("\r\n")) << out;
    const std::string line = out.substr(0, summary - 2);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The final rewrite starts at the last carriage return.
    const std::string last = line.substr(line.rfind('\r'));
    EXPECT_TRUE(last.starts_with("\r100%  131076 of 131076 bytes  ")) << last;
    // The same counts as the summary's.
    const std::string words = out.substr(summary).substr(out.substr(summary).find("erased, ") + 8);
    const std::string programmed = words.substr(0, words.find(" words programmed"));
    // The progress line ends with the same counts and the escape that clears to the end of the
    // line.
    EXPECT_TRUE(
        last.ends_with(" KiB/s  3 blocks erased  " + programmed + " words programmed\033[K"))
        << last;
}

TEST(Norflash, CtrlCStopsAtABlockBoundaryAndSaysWhatIsWritten)
{
    const std::string before = pattern(chip_bytes, 31);
    Chip chip(before);
    // The 0xa0004-byte image spans 11 blocks, so Ctrl-C lands well before the end.
    const std::string payload = pattern(0xa0000, 32);
    const std::string image = sizetag_image(chip.dir.path, payload);
    // A slow chip, so that the interrupt lands while words are programmed.
    kit_test::Child child(
        norflash_argv(chip.image, {"--program-busy", "3000"}, {"write-image", image}),
        {.terminal = true});
    ASSERT_TRUE(child.wait_for(" 1 blocks erased", 60)) << child.output();
    // Byte 0x03 on the terminal is Ctrl-C, which sends SIGINT to norflash.
    child.write("\x03");
    EXPECT_EQ(child.wait_exit(60), 130);
    const std::string &out = child.output();
    const std::string said = "written below ";
    const auto at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("norflash: stopped by SIGINT before block "), std::string::npos) << out;
    // The eight characters after "written below " are like "0x010000", and stoul in base 16 takes
    // the 0x prefix.
    const uint32_t below = uint32_t(std::stoul(out.substr(at + said.size(), 8), nullptr, 16));
    EXPECT_NE(out.find(", not from there on to 0x0a0004; the image's length word reads erased"),
              std::string::npos)
        << out;
    // The stop falls on a block boundary, after at least one block and inside the image.
    EXPECT_EQ(below % 0x10000, 0u);
    EXPECT_GT(below, 0u);
    EXPECT_LT(below, payload.size() + 4);
    const std::string after = chip.contents();
    EXPECT_TRUE(after.substr(0, 4) == "\xff\xff\xff\xff");
    EXPECT_TRUE(after.substr(4, below - 4) == read_file(image).substr(4, below - 4));
    // Blocks past the stop keep what they held.
    EXPECT_TRUE(after.substr(below) == before.substr(below)) << "blocks not reached changed";
    const auto r = chip.run({"read-image", (chip.dir / "out.bin").string()});
    EXPECT_EQ(r.status, 1);
    // The length word reads erased, so read-image finds no complete image.
    EXPECT_TRUE(r.err.starts_with("norflash: no complete image at offset 0: ")) << r.err;
}

// The numbering choice itself runs in-process in norflash_core_test, and on
// a current kernel with the real module in the r2d guest (tests/kernel/).
// These hold device mode's module and an older one (--bare-only) on this
// PC's own kernel, where a device's bare number 2 is the VFS's FIGETBSZ.
TEST(Norflash, UsesTheEncodedNumbersWhenTheModuleAnswersThem)
{
    // An odd payload length leaves a last word only half filled with data.
    const std::string payload = pattern(0x14001, 40);
    Chip chip(pattern(chip_bytes, 41));
    const std::string image = sizetag_image(chip.dir.path, payload);
    const auto r = chip.run({"write-image", image}, {"--stats", (chip.dir / "stats").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(chip.contents().substr(0, payload.size() + 4) == read_file(image));
    const auto s = read_stats(chip.dir / "stats");
    EXPECT_GT(s.at("program encoded"), 0u);
    EXPECT_EQ(s.at("program bare"), 0u);
    EXPECT_GT(s.at("erase encoded"), 0u);
    EXPECT_EQ(s.at("erase bare"), 0u);
    // The module's answer to the one size query picks the encoded numbers for every later command.
    EXPECT_EQ(s.at("size encoded"), 1u); // the probe
    EXPECT_EQ(s.at("other"), 0u);
}

TEST(Norflash, NeverIssuesBareCommand2WhereTheKernelTakesIt)
{
    // The expected refusal names the running kernel's release.
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    const std::string before = pattern(chip_bytes, 50);
    Chip chip(before);
    const std::string image = sizetag_image(chip.dir.path, pattern(100, 51));
    const auto stats = (chip.dir / "stats").string();
    // --bare-only has the module answer only bare numbers, as an older module would.
    const std::vector<std::string> older_module{"--bare-only", "--stats", stats};
    auto r = chip.run({"write-image", image}, older_module);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("norflash: the module answers only the bare ioctl numbers, and "
                                 "on Linux ") +
                         host.release +
                         " the kernel itself takes number 2 (FIGETBSZ), so no word can be "
                         "programmed; load a module that has the numbers of flash_ctl.h\n");
    // The refusal comes before any change, and no bare program command is ever sent.
    EXPECT_TRUE(chip.contents() == before);
    EXPECT_EQ(read_stats(stats).at("program bare"), 0u);
    // Reading needs no command 2: the bare numbers serve it.
    r = chip.run({"read", "0", "16", (chip.dir / "out").string()}, older_module);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(chip.dir / "out"), before.substr(0, 16));
    const auto s = read_stats(stats);
    EXPECT_GT(s.at("read bare"), 0u);
    EXPECT_EQ(s.at("read encoded"), 0u);
}

TEST(NorflashStreams, AnImageFromAPipeIsWrittenWithALineOfProgressPerBlock)
{
    // Total lengths of 4, 0x2a005 and 0x30000 bytes take 1, 3 and exactly 3 blocks, and the last
    // ends on a block boundary.
    for (size_t length : {size_t(0), size_t(0x2a001), size_t(0x30000 - 4)}) {
        SCOPED_TRACE(length);
        const std::string before = pattern(chip_bytes, 60);
        Chip chip(before);
        const std::string image = sizetag_image(chip.dir.path, pattern(length, 61));
        // -q silences the summary, so standard output carries only the progress lines, sent to
        // descriptor 1.
        const auto r = kit_test::run_process(
            norflash_argv(chip.image, {}, {"-q", "--progress-fd", "1", "write-image", "-"}),
            {.input = read_file(image)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string total = std::to_string(length + 4);
        // A line at the start, one per block, and the closing one at 100.
        const size_t blocks = (length + 4 + 0xffff) / 0x10000;
        EXPECT_EQ(check_progress_lines(r.out, blocks + 1), "100 " + total + " " + total);
        EXPECT_TRUE(r.out.starts_with("0 0 " + total + "\n")) << r.out;
        const std::string after = chip.contents();
        EXPECT_TRUE(after.substr(0, length + 4) == read_file(image));
        EXPECT_TRUE(after.substr(length + 4) == before.substr(length + 4));
        // verify-image also takes the image from standard input.
        EXPECT_EQ(chip.run({"verify-image", "-"}, {}, read_file(image)).status, 0);
    }
}

TEST(NorflashStreams, ReadsGoToStandardOutputAndWhatIsSaidToStandardError)
{
    const std::string before = pattern(chip_bytes, 65);
    Chip chip(before);
    const std::string payload = pattern(0x1a003, 66);
    ASSERT_EQ(chip.run({"write-image", sizetag_image(chip.dir.path, payload)}).status, 0);
    auto r = chip.run({"read-image", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == payload);
    // read-image gives only the payload, 0x1a003 (106499) bytes, without its length word.
    EXPECT_EQ(r.err, "read an image of 106499 bytes into standard output\n");
    // This read starts 3 bytes before a block boundary and has an odd length.
    r = chip.run({"-q", "read", "0x3fffd", "0x20005", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == before.substr(0x3fffd, 0x20005));
    EXPECT_EQ(r.err, "");
}

TEST(NorflashStreams, WriteFromStandardInputTakesItsLengthFromDashL)
{
    const std::string before = pattern(chip_bytes, 67);
    Chip chip(before);
    // A pipe's length is not known first, so without -l the write is refused.
    auto r = chip.run({"write", "-", "0x1000"}, {}, "abcd");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: standard input is no regular file, so its length is not known "
                     "first; give it with -l LENGTH\n");
    // -l 3 takes only 3 of the 4 bytes given, and nothing else changes.
    r = chip.run({"-l", "3", "write", "-", "0x1000"}, {}, "abcd");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = before;
    expected.replace(0x1000, 3, "abc");
    EXPECT_TRUE(chip.contents() == expected);
    r = chip.run({"-l", "5", "write", "-", "0x1000"}, {}, "abcd");
    EXPECT_EQ(r.status, 1);
    // An -l longer than the input fails and names how many bytes came.
    EXPECT_TRUE(r.err.starts_with("norflash: standard input ended after 4 bytes; ")) << r.err;
}

// When block 0, length word included, already holds the new image, the
// first change comes later: block 0 is erased and written again without
// its length word before that change, so a write that fails there leaves
// no image that looks complete.
TEST(Norflash, AFirstChangeBeyondBlock0ErasesTheLengthWordFirst)
{
    const std::string before = pattern(chip_bytes, 90);
    Chip chip(before);
    const std::string payload = pattern(0x28000, 91);
    const std::string old_image = read_file(sizetag_image(chip.dir.path, payload));
    // The old image is written before sizetag makes the new one at the same path.
    ASSERT_EQ(chip.run({"write-image", chip.dir / "image.bin"}).status, 0);
    std::string changed = payload;
    // Byte 0x25000 of the payload sits at 0x25004 in the image, in block 2 with the stuck word.
    // Blocks 0 and 1, length word included, already match.
    changed[0x25000] = char(~changed[0x25000]);
    const std::string image = sizetag_image(chip.dir.path, changed);
    auto r = chip.run({"write-image", image}, {"--stuck", "0x20010"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed at 0x020000; "), std::string::npos) << r.err;
    const std::string after = chip.contents();
    EXPECT_TRUE(after.substr(0, 4) == "\xff\xff\xff\xff");
    // Apart from the erased length word, the chip still holds the old image, the stuck block 2
    // included, and before after it.
    EXPECT_TRUE(after.substr(4) == old_image.substr(4) + before.substr(old_image.size()));
    EXPECT_EQ(chip.run({"read-image", (chip.dir / "out.bin").string()}).status, 1);
    r = chip.run({"write-image", image});
    EXPECT_EQ(r.status, 0) << r.err;
    // The retry succeeds, and its summary counts 1 block erased.
    EXPECT_TRUE(r.out.starts_with("wrote 163844 bytes at 0x000000: 1 blocks erased, ")) << r.out;
    EXPECT_TRUE(chip.contents().substr(0, old_image.size()) == read_file(image));
}

} // namespace
