// norflash's commands in-process: the same command functions the program
// runs, on the unchanged module over the host kernel layer through
// FlashDev's seam. What needs a process (signals, the lock between runs,
// the terminal line, exit statuses, device mode) stays in norflash_test.
#include "commands.h"
#include "flash_stats.h"
#include "module_board.h"
#include "norflash_run.h"
#include "progress.h"
#include "report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;
using module_board::bare_calls;
using module_board::encoded_calls;

// One MiB, so with the 0x10000-byte blocks these tests use there are 16 blocks, and 0x0fffff is
// the last byte a command may reach.
constexpr size_t chip_bytes = 1u << 20;

// What one command left behind: its return status, which stays -1 when the command name was not
// found, and the text it wrote to the report and error streams.
struct Said {
    int status = -1;
    std::string out, err;
};

// Rewinds first because writing left the position at the end, then reads to EOF and closes the
// stream, so @f must not be used after this.
std::string take(std::FILE *f)
{
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    std::fclose(f);
    return text;
}

// Standard input reads @bytes from a pipe while this lives, fed by a
// thread; a reader that stops early ends the feeding.
struct StdinFrom {
    // Taken by the member initializer, before the constructor body replaces descriptor 0, so the
    // destructor can put the real standard input back.
    int saved = dup(STDIN_FILENO);
    std::thread feeder;

    explicit StdinFrom(std::string bytes)
    {
        int ends[2];
        // O_CLOEXEC keeps the pipe's own descriptors from being inherited by a program started
        // meanwhile; the copy dup2 places at descriptor 0 does not carry the flag.
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        // Ignored so that a write after the reader side is gone fails with EPIPE and ends the
        // feeder's loop, instead of killing the whole test process.
        signal(SIGPIPE, SIG_IGN);
        // Loops because a pipe may take fewer bytes than asked per write; a short write only
        // advances @at. Closing the write end after the last byte is what lets the reader see end
        // of input.
        feeder = std::thread([fd = ends[1], bytes = std::move(bytes)] {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            close(fd);
        });
    }
    // Restoring descriptor 0 first closes the pipe's read end, so a feeder blocked on a full pipe
    // gets EPIPE and join cannot hang; SIGPIPE goes back to default only after the thread has
    // ended.
    ~StdinFrom()
    {
        dup2(saved, STDIN_FILENO);
        close(saved);
        feeder.join();
        signal(SIGPIPE, SIG_DFL);
    }
};

// As norflash's -q and --progress-fd to standard output, and the kernel
// release it goes by (empty: the running kernel's).
struct How {
    bool quiet = false;
    bool progress = false;
    std::string release;
};

// A module_board::Board seeded with @contents, all 0xff (erased) by default; the empty file "node"
// in its directory is the path handed to the command as its node, while the calls themselves go
// through module_board::call.
struct Chip : module_board::Board {
    explicit Chip(const std::string &contents = std::string(chip_bytes, '\xff'))
        : Board(contents)
    {
        write_file(dir / "node", "");
    }
    // One command (its name, then its arguments) as norflash runs it, with
    // a journal beside the chip.
    Said run(std::vector<std::string> args, How how = {})
    {
        // An unknown name is a test failure, and the Said returned then keeps status -1.
        const CommandEntry *command = find_command(args.at(0));
        EXPECT_TRUE(command) << args[0];
        if (!command)
            return {};
        // The pointers point into the strings of @args, which outlive the command's run;
        // subspan(1) drops the command name, so the command sees only its own arguments.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        Run r;
        r.node = (dir / "node").string();
        r.journal = (dir / "journal").string();
        r.call = module_board::call;
        r.release = how.release;
        r.args = std::span(argv).subspan(1);
        // Both streams go to temporary files; with how.progress the progress lines share the
        // report stream, which is why the cut-stream test reads progress back from r.out.
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        progress_init(false, how.progress ? fileno(out) : -1, out);
        report_init(how.quiet, out, err);
        // The tests compare encoded_calls and bare_calls with exact values after a single run, for
        // example zero erases on a repeated write.
        module_board::clear_counts();
        Said said;
        said.status = command->run(r);
        // Reports go back to stdout before take closes the temporary files.
        report_init(false, stdout);
        said.out = take(out);
        said.err = take(err);
        return said;
    }
};

// Lengths around block edges: with the 4-byte prefix, 0xfffb fills 0xffff bytes, one short of a
// block; 0x10000 spills four bytes into block 1; 0 gives a prefix alone; and 1, 3 and 0x2a001
// leave the image ending on the odd byte of a word.
TEST(NorflashCore, SizetagImagesGoRoundTripWhateverTheirLength)
{
    for (size_t length :
         {size_t(0), size_t(1), size_t(3), size_t(0xfffb), size_t(0x10000), size_t(0x2a001)}) {
        SCOPED_TRACE(length);
        Chip chip;
        // Seeding the pattern with the length gives each case different data.
        const std::string payload = pattern(length, uint32_t(length));
        const std::string image = sizetag_image(chip.dir.path, payload);
        auto r = chip.run({"write-image", image});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(
            r.out.starts_with("wrote " + std::to_string(length + 4) + " bytes at 0x000000: "))
            << r.out;
        EXPECT_EQ(r.err, "");
        // The chip's first length+4 bytes must equal the image file: prefix and then payload, at
        // offset 0.
        EXPECT_TRUE(chip.contents().substr(0, length + 4) == read_file(image));

        r = chip.run({"read-image", (chip.dir / "back.bin").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(chip.dir / "back.bin") == payload);
        EXPECT_EQ(chip.run({"verify-image", image}).status, 0);
    }
}

TEST(NorflashCore, DataBesideTheImageStaysAlsoInTheImagesLastBlock)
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

TEST(NorflashCore, OddLengthWritesKeepTheOtherByteOfTheirLastWord)
{
    const std::string before = pattern(chip_bytes, 3);
    Chip chip(before);
    write_file(chip.dir / "three.bin", "abc");
    // Three bytes at 0x30000: the word at 0x30002 takes 'c' as one byte, and the byte at 0x30003
    // must keep its old value.
    const auto r = chip.run({"write", (chip.dir / "three.bin").string(), "0x30000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = before;
    expected.replace(0x30000, 3, "abc");
    EXPECT_TRUE(chip.contents() == expected);
}

TEST(NorflashCore, WritingTheSameImageAgainErasesAndProgramsNothing)
{
    Chip chip(pattern(chip_bytes, 11));
    // 0x18001 bytes plus the prefix make 98309 bytes, which is 49155 words rounded up, within
    // blocks 0 and 1.
    const std::string image = sizetag_image(chip.dir.path, pattern(0x18001, 12));
    ASSERT_EQ(chip.run({"write-image", image}).status, 0);
    const std::string written = chip.contents();
    const auto r = chip.run({"write-image", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 98309 bytes at 0x000000: 0 blocks erased, 0 words programmed, "
                     "49155 words already right\n");
    EXPECT_TRUE(chip.contents() == written);
    EXPECT_EQ(encoded_calls[FLASHKM_ERASE] + bare_calls[FLASHKM_ERASE], 0u);
    EXPECT_EQ(encoded_calls[FLASHKM_PROGRAM] + bare_calls[FLASHKM_PROGRAM], 0u);
    // The two blocks the image touches are read once; nothing changed, so
    // nothing is read back.
    EXPECT_EQ(encoded_calls[FLASHKM_READ], 2 * 0x10000u / 2);
}

TEST(NorflashCore, WritesProgramOnlyWhereBitsClearAndEraseOnlyWhereTheyMustSet)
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

TEST(NorflashCore, EraseMakesTheRangeRead0xffAndKeepsTheRest)
{
    const std::string before = pattern(chip_bytes, 5);
    // The whole first block; five bytes at 0x1fffe straddling blocks 1 and 2 with an odd end; the
    // last block; and an odd length from 0x4 across four blocks. Only the named bytes may become
    // 0xff, never the other byte of a last word.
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

TEST(NorflashCore, ReadCopiesAnyRange)
{
    const std::string before = pattern(chip_bytes, 9);
    Chip chip(before);
    // Read has no alignment rule: both the offset and the length are odd here.
    const auto r = chip.run({"read", "0x12345", "77", (chip.dir / "out.bin").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "read 77 bytes at 0x012345 into " + (chip.dir / "out.bin").string() + "\n");
    EXPECT_EQ(read_file(chip.dir / "out.bin"), before.substr(0x12345, 77));
}

TEST(NorflashCore, VerifyImageFindsOneFlippedBit)
{
    Chip chip;
    const std::string image = sizetag_image(chip.dir.path, pattern(5000, 1));
    ASSERT_EQ(chip.run({"write-image", image}).status, 0);
    // The index is in words, so 0x1000/2 is the word at byte 0x1000; flipping bit 12 changes its
    // high byte, byte 0x1001, the offset the message names.
    chip_poke(chip.chip, 0x1000 / 2, uint16_t(chip_peek(chip.chip, 0x1000 / 2) ^ 0x1000));
    const auto r = chip.run({"verify-image", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: the flash differs from " + image + " at offset 0x001001\n");
}

TEST(NorflashCore, RefusalsLeaveTheChipAsItWas)
{
    const std::string before = pattern(chip_bytes, 21);
    Chip chip(before);
    const auto dir = chip.dir.path;
    write_file(dir / "bad-prefix.img", std::string("\x05\0\0\0abcd", 8));
    write_file(dir / "short.img", std::string("\x01\0", 2));
    // sizetag_image writes image.bin in the directory, renamed next; a full chip's worth of
    // payload plus its prefix is four bytes more than the chip holds.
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
        {{"read-image", (dir / "out.bin").string()}, "no complete image at offset 0"},
    };
    // Every refusal exits 1 with the norflash prefix and leaves every byte of the chip as before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = chip.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("norflash: ")) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(chip.contents() == before);
    }
    // Neither the refused read nor the refused read-image leaves an output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

TEST(NorflashCore, AStreamCutShortLeavesNoImageThatLooksComplete)
{
    const std::string before = pattern(chip_bytes, 62);
    Chip chip(before);
    // The old image covers blocks 0 and 1; @beside is everything from block 4 on, past the new
    // 0x38004-byte image.
    const std::string old_image = sizetag_image(chip.dir.path, pattern(0x18000, 63));
    ASSERT_EQ(chip.run({"write-image", old_image}).status, 0);
    const std::string beside = chip.contents().substr(0x40000);
    const std::string image = sizetag_image(chip.dir.path, pattern(0x38000, 64));
    struct Case {
        std::string input;
        std::string message;
    } cases[] = {
        {read_file(image).substr(0, 0x21000),
         "norflash: standard input ended after 135168 bytes; the range is written below "
         "0x020000, not from there on to 0x038004; the image's length word reads erased, so "
         "read-image refuses it\n"},
        {read_file(image) + "x",
         "norflash: standard input: not an image: more bytes follow the length its prefix gives; "
         "the range is written below 0x038004, not from there on to 0x038004; the image's length "
         "word reads erased, so read-image refuses it\n"},
    };
    for (const Case &c : cases) {
        Said r;
        {
            // Scoped to the block so standard input is restored and the feeder joined before the
            // read-image run below.
            const StdinFrom in(c.input);
            r = chip.run({"write-image", "-"}, {.quiet = true, .progress = true});
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        // The progress reported never reaches 100 when the stream is cut.
        EXPECT_NE(check_progress_lines(r.out, 2).substr(0, 4), "100 ");
        r = chip.run({"read-image", (chip.dir / "out.bin").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("norflash: no complete image at offset 0: ")) << r.err;
        // Block 4 on is untouched in both cases.
        EXPECT_TRUE(chip.contents().substr(0x40000) == beside);
    }
    // A refusal before anything is read changes nothing at all.
    const std::string now = chip.contents();
    // A prefix whose length, as the message checks, does not fit the chip, so the command stops
    // before reading any payload.
    const StdinFrom in(std::string("\xff\xff\xff\x0f", 4));
    const auto r = chip.run({"write-image", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("do not fit in the chip"), std::string::npos) << r.err;
    EXPECT_TRUE(chip.contents() == now);
}

TEST(NorflashCore, ReadImageRefusesAnErasedOrOversizedLength)
{
    // An erased length word and one too large for the chip; neither may produce an output file.
    for (const std::string &prefix :
         {std::string("\xff\xff\xff\xff"), std::string("\xfd\xff\x0f\x00", 4)}) {
        std::string contents = pattern(chip_bytes, 4);
        contents.replace(0, 4, prefix);
        Chip chip(contents);
        const auto r = chip.run({"read-image", (chip.dir / "out.bin").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("norflash: no complete image at offset 0: ")) << r.err;
        EXPECT_FALSE(fs::exists(chip.dir / "out.bin"));
    }
}

// The encoded numbers when the module answers them; the bare ones only
// from an older module, on a kernel that leaves number 2 to it.
TEST(NorflashCore, PicksTheEncodedNumbersAndFallsBackToTheBareOnes)
{
    // An odd length spanning two blocks, so both erase and program calls are made.
    const std::string payload = pattern(0x14001, 40);
    const struct {
        const char *release;
        bool older_module;
        bool encoded;
    } cases[] = {{"2.6.12", false, true}, {"6.1.0", false, true}, {"2.6.12", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.release) + (c.older_module ? ", older module" : ""));
        Chip chip(pattern(chip_bytes, 41));
        // Set for every case, so the last case's value does not carry back into the ones before
        // it.
        module_board::bare_only = c.older_module;
        const std::string image = sizetag_image(chip.dir.path, payload);
        const auto r = chip.run({"write-image", image}, {.release = c.release});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(chip.contents().substr(0, payload.size() + 4) == read_file(image));
        const auto &used = c.encoded ? encoded_calls : bare_calls;
        const auto &unused = c.encoded ? bare_calls : encoded_calls;
        EXPECT_GT(used[FLASHKM_PROGRAM], 0u);
        EXPECT_EQ(unused[FLASHKM_PROGRAM], 0u);
        EXPECT_GT(used[FLASHKM_ERASE], 0u);
        EXPECT_EQ(unused[FLASHKM_ERASE], 0u);
        // Exactly one encoded SIZE call in each case, even when the module later answers only the
        // bare numbers.
        EXPECT_EQ(encoded_calls[FLASHKM_SIZE], 1u); // the probe
    }
}

// On a kernel that takes number 2 as FIGETBSZ, an older module cannot be
// made to program: the writer refuses before any call, the reader reads.
TEST(NorflashCore, NeverIssuesBareCommand2WhereTheKernelTakesIt)
{
    const std::string before = pattern(chip_bytes, 50);
    Chip chip(before);
    // A module answering only the bare numbers, on a release that the refusal message names as one
    // where the kernel takes number 2.
    module_board::bare_only = true;
    const std::string image = sizetag_image(chip.dir.path, pattern(100, 51));
    auto r = chip.run({"write-image", image}, {.release = "6.1.0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: the module answers only the bare ioctl numbers, and on Linux "
                     "6.1.0 the kernel itself takes number 2 (FIGETBSZ), so no word can be "
                     "programmed; load a module that has the numbers of flash_ctl.h\n");
    EXPECT_TRUE(chip.contents() == before);
    EXPECT_EQ(bare_calls[FLASHKM_PROGRAM], 0u);
    EXPECT_EQ(bare_calls[FLASHKM_ERASE], 0u);
    // Reading needs no program or erase call, so the same release and module still read.
    r = chip.run({"read", "0", "16", (chip.dir / "out").string()}, {.release = "6.1.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(chip.dir / "out"), before.substr(0, 16));
}

} // namespace
