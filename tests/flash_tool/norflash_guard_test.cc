// What keeps the flash whole around a write: signals held from an erase to
// the end of its program-back, the journal of kept words, one writer at a
// time, the module's window, and refusals that come before any loading.
#include "journal.h"
#include "norflash_run.h"
#include "sim_node.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;

// One MiB, so the blocks these tests name, 0x10000 to 0x3ffff, lie well inside it.
constexpr size_t chip_bytes = 1u << 20;

using Chip = SimChip;

// Polls @done every 200 microseconds, checking the deadline only after a failed poll, and returns
// false once @seconds have passed.
bool wait_until(const std::function<bool()> &done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

TEST(NorflashSignals, EachStopSignalWaitsForTheProgramBackAndLosesNothing)
{
    // Each of these four signals must be held while a block is between its erase and the end of
    // its program-back.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(signo));
        const std::string before = pattern(chip_bytes, 70);
        Chip chip(before);
        // 32 bytes across blocks 1 and 2: each is erased, with nearly all
        // of its words kept.
        write_file(chip.dir / "data.bin", std::string(32, '\xff'));
        // --program-busy slows each program step so the signal lands mid-write; the 32 bytes at
        // 0x1fff0 cover 0x1fff0-0x1ffff in block 1 and 0x20000-0x2000f in block 2.
        kit_test::Child child(
            norflash_argv(chip.image, {"--program-busy", "1000"},
                          {"write", (chip.dir / "data.bin").string(), "0x1fff0"}));
        // The signal goes to the pid child_of gives, not to the child's own pid.
        const int norflash_pid = child_of(child.pid());
        ASSERT_GT(norflash_pid, 0);
        // The journal lives from before the erase to after the program-back.
        ASSERT_TRUE(wait_until([&] { return fs::exists(chip.journal); }, 60));
        ASSERT_EQ(kill(norflash_pid, signo), 0);
        EXPECT_EQ(child.wait_exit(60), 130);
        EXPECT_NE(child.output().find(std::string("norflash: stopped by ") + "SIG" +
                                      sigabbrev_np(signo) +
                                      " before block 0x020000-0x02ffff; the range is written "
                                      "below 0x020000, not from there on to 0x020010\n"),
                  std::string::npos)
            << child.output();
        // Only block 1's part of the range was written before the stop; block 2 is left exactly as
        // before, as the message's range says.
        std::string expected = before;
        expected.replace(0x1fff0, 16, std::string(16, '\xff'));
        EXPECT_TRUE(chip.contents() == expected);
        EXPECT_FALSE(fs::exists(chip.journal));
    }
}

TEST(NorflashSignals, AFailedEraseStillProgramsTheKeptWordsBack)
{
    // Boot sector 0x4000 of block 0 never erases; the others do, and get
    // their words back.
    const std::string before = pattern(chip_bytes, 71);
    Chip chip(before);
    write_file(chip.dir / "data.bin", std::string(4, '\xff'));
    // Only the block holding 0x4000, block 0, fails to erase, so the write stops at its first
    // block and the bytes outside 0x100-0x103 must read as before.
    const auto r =
        chip.run({"write", (chip.dir / "data.bin").string(), "0x100"}, {"--stuck", "0x4000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: erasing failed at 0x000000; block 0x000000-0x00ffff holds none "
                     "of the range's new data, and its words outside the range are kept; the "
                     "range is written below 0x000100, not from there on to 0x000104\n");
    const std::string after = chip.contents();
    EXPECT_TRUE(after.substr(0, 0x100) == before.substr(0, 0x100));
    EXPECT_TRUE(after.substr(0x104) == before.substr(0x104));
    EXPECT_FALSE(fs::exists(chip.journal));
}

// The state a cut leaves between an erase and the end of its program-back:
// the block erased but for the words programmed back so far, and the
// journal naming the words.
std::string cut_state(const std::string &before, Chip &chip, uint32_t block, size_t programmed)
{
    // The header for @block; one journal entry per word of the 64 KiB block, built from two bytes
    // low byte first.
    Journal journal = sim_journal_head(chip.image, chip_bytes, block);
    std::string cut = before;
    for (uint32_t a = block; a < block + 0x10000; a += 2) {
        const uint16_t word = uint16_t(uint8_t(before[a]) | uint8_t(before[a + 1]) << 8);
        journal.words.push_back({a, word, 0xffff});
        // The first @programmed words count as programmed back: with 1000 words, bytes block to
        // block+0x7cf keep their old values and the rest read 0xff.
        const bool back = a - block < 2 * programmed;
        cut[a] = back ? before[a] : '\xff';
        cut[a + 1] = back ? before[a + 1] : '\xff';
    }
    write_file(chip.journal, journal_encode(journal, journal.words));
    // As norflash makes it: a journal others could write is not used.
    fs::permissions(chip.journal, fs::perms::owner_read | fs::perms::owner_write);
    return cut;
}

TEST(NorflashJournal, AnyRunRestoresAJournalLeftByACutFirst)
{
    const std::string before = pattern(chip_bytes, 72);
    // recover, info and a read each restore the journal before doing their own work.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"recover"}, {"info"}, {"-q", "read", "0", "2", "-"}}) {
        SCOPED_TRACE(args[0]);
        Chip chip(before);
        write_file(chip.image, cut_state(before, chip, 0x30000, 1000));
        const auto r = chip.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // 32768 words is the whole 64 KiB block.
        EXPECT_EQ(r.err, "norflash: restored 32768 words of block 0x030000-0x03ffff from the "
                         "journal " +
                             chip.journal + "\n");
        EXPECT_TRUE(chip.contents() == before);
        EXPECT_FALSE(fs::exists(chip.journal));
        // Nothing left to restore the next time.
        EXPECT_EQ(chip.run({"recover"}).err, "");
    }
}

TEST(NorflashJournal, ATornJournalIsRefusedByWritersAndANewOneDropped)
{
    const std::string before = pattern(chip_bytes, 73);
    Chip chip(before);
    const std::string cut = cut_state(before, chip, 0x30000, 10);
    write_file(chip.image, cut);
    const std::string whole = read_file(chip.journal);
    write_file(chip.dir / "data.bin", "data");
    // Three tears: the last byte dropped, only the first 30 bytes kept, and byte 100 replaced.
    for (const std::string &torn : {whole.substr(0, whole.size() - 1), whole.substr(0, 30),
                                    whole.substr(0, 100) + "x" + whole.substr(101)}) {
        write_file(chip.journal, torn);
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"recover"}, {"write", (chip.dir / "data.bin").string(), "0"}}) {
            const auto r = chip.run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "norflash: the journal " + chip.journal +
                                 " fails its check; it may hold words outside an earlier "
                                 "write's range. Remove it to write anyway\n");
            EXPECT_TRUE(chip.contents() == cut);
        }
        // info still runs with a torn journal and leaves the chip alone.
        EXPECT_EQ(chip.run({"info"}).status, 0);
    }
    // A journal still being written when the power went is FILE.new: its
    // erase never started, so it is dropped and the write goes on.
    fs::remove(chip.journal);
    write_file(chip.journal + ".new", whole.substr(0, 40));
    const auto r = chip.run({"write", (chip.dir / "data.bin").string(), "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(chip.journal + ".new"));
}

// A slow write-image of @image onto @chip, once it holds the lock; empty if
// it never gets there.
std::unique_ptr<kit_test::Child> holding_the_lock(Chip &chip, const std::string &image)
{
    // --program-busy keeps this writer slow, and the progress line "0 0 " is taken as the sign
    // that it holds the lock.
    auto first = std::make_unique<kit_test::Child>(norflash_argv(
        chip.image, {"--program-busy", "300"}, {"--progress-fd", "1", "write-image", image}));
    if (!first->wait_for("0 0 ", 60)) {
        ADD_FAILURE() << first->output();
        return nullptr;
    }
    return first;
}

TEST(NorflashLock, ASecondWriterIsRefusedOrWaitsWithWait)
{
    const std::string before = pattern(chip_bytes, 74);
    Chip chip(before);
    const std::string image = sizetag_image(chip.dir.path, pattern(0x30000, 75));
    const auto held = holding_the_lock(chip, image);
    ASSERT_TRUE(held);
    kit_test::Child &first = *held;
    write_file(chip.dir / "data.bin", "data");
    // Without --wait a second writer is refused at once.
    auto r = chip.run({"write", (chip.dir / "data.bin").string(), "0x80000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "norflash: the flash is in use by another norflash\n");
    r = chip.run({"read", "0", "4", "-"});
    EXPECT_EQ(r.status, 1) << "a reader waits for no writer either";
    // Returns only after the first writer is done, so both images end up written.
    r = chip.run({"--wait", "write", (chip.dir / "data.bin").string(), "0x80000"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The waiting writer ran after the first was done.
    EXPECT_EQ(first.wait_exit(60), 0);
    EXPECT_EQ(chip.run({"verify-image", image}).status, 0);
    EXPECT_EQ(chip.contents().substr(0x80000, 4), "data");
    // Readers share the lock.
    kit_test::Child reader(norflash_argv(chip.image, {"--program-busy", "300"},
                                         {"--progress-fd", "1", "verify-image", image}));
    ASSERT_TRUE(reader.wait_for("0 0 ", 60)) << reader.output();
    EXPECT_EQ(chip.run({"read", "0x80000", "4", "-"}).out, "data");
    EXPECT_EQ(reader.wait_exit(60), 0);
}

TEST(NorflashLock, AStopSignalEndsAWaitForTheLock)
{
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(signo));
        const std::string before = pattern(chip_bytes, 77);
        Chip chip(before);
        const std::string image = sizetag_image(chip.dir.path, pattern(0x30000, 78));
        const auto held = holding_the_lock(chip, image);
        ASSERT_TRUE(held);
        kit_test::Child &first = *held;
        write_file(chip.dir / "data.bin", "data");
        kit_test::Child waiting(norflash_argv(
            chip.image, {}, {"--wait", "write", (chip.dir / "data.bin").string(), "0x80000"}));
        const int waiting_pid = child_of(waiting.pid());
        ASSERT_GT(waiting_pid, 0);
        // The waiting writer must be asleep on the lock before it is signalled.
        ASSERT_TRUE(wait_sleeping(waiting_pid));
        ASSERT_EQ(kill(waiting_pid, signo), 0);
        EXPECT_EQ(waiting.wait_exit(60), 130);
        EXPECT_EQ(waiting.output(), std::string("norflash: stopped by SIG") + sigabbrev_np(signo) +
                                        " while waiting for another norflash; the flash is "
                                        "unchanged\n");
        EXPECT_EQ(first.wait_exit(60), 0);
        // The waiting write never touched 0x80000.
        EXPECT_EQ(chip.contents().substr(0x80000, 4), before.substr(0x80000, 4));
    }
}

TEST(NorflashWindow, AChipLargerThanTheWindowIsUsedUpTo16MiB)
{
    kit_test::ScratchDir dir("norflash-window");
    const std::string image = (dir / "chip.bin").string();
    auto run = [&](const std::vector<std::string> &args) {
        // --size 32M gives a 32 MiB chip, twice what the module's 16 MiB window reaches.
        return norflash(image, {"--size", "32M"}, args);
    };
    auto r = run({"info"});
    EXPECT_EQ(r.out, "33554432 bytes, 512 blocks of 64 KiB; norflash uses the first 16777216 "
                     "bytes (256 blocks), all that the module's 16 MiB window reaches\n");
    const std::string past = "do not fit in the chip of 16777216 bytes that the module's window "
                             "reaches (the chip has 33554432)";
    write_file(dir / "data.bin", "data");
    // Each of these ends or starts past 0x1000000: for example 0xfffffe plus 4 ends at 0x1000002,
    // and 0xff0000 plus 0x10002 does too.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"read", "0xfffffe", "4", "-"},
             {"read", "0x1000000", "2", "-"},
             {"erase", "0xff0000", "0x10002"},
             {"write", (dir / "data.bin").string(), "0xfffffe"}}) {
        SCOPED_TRACE(args[1]);
        r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(past), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Four bytes at 0xfffffc end exactly at 0x1000000, so they fit.
    EXPECT_EQ(run({"read", "0xfffffc", "4", "-"}).status, 0);
}

TEST(NorflashWindow, ANodeThatIsNoFlashDeviceIsNamedSo)
{
    kit_test::ScratchDir dir("norflash-node");
    write_file(dir / "plain", "text");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string image = (dir / "chip.bin").string();
    write_file(image, std::string(chip_bytes, '\xff'));
    struct Case {
        std::string node;
        std::string message;
    } cases[] = {
        {(dir / "plain").string(), "plain is no flash device: not a character device"},
        {(dir / "fifo").string(), "fifo is no flash device: not a character device"},
        {"/dev/null", "/dev/null is no flash device: it answers none of the module's calls"},
        {(dir / "no-node").string(),
         "cannot open " + (dir / "no-node").string() + ": No such file or directory"},
    };
    for (const Case &c : cases) {
        // -d points the run at each node in turn.
        const auto r = norflash(image, {}, {"-d", c.node, "info"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("norflash: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.message + "\n")) << r.err;
    }
}

// Under an address-space limit that a loaded input would break, each of
// these is refused from its size alone.
TEST(NorflashRefusals, HugeInputsAreRefusedBeforeAnythingIsLoaded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
    const std::string before = pattern(chip_bytes, 76);
    Chip chip(before);
    // An image claiming 4 GiB: its prefix and a little of the payload.
    write_file(chip.dir / "huge.img", std::string("\xfb\xff\xff\xff", 4) + "abc");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } cases[] = {
        {{"erase", "0", "0xFFFFFFFF"}, "", "4294967295 bytes at 0x000000 do not fit"},
        {{"write", "/dev/zero", "0"}, "", "/dev/zero is no regular file"},
        {{"-l", "0xFFFFFFFF", "write", "/dev/zero", "0"},
         "",
         "4294967295 bytes at 0x000000 do "
         "not fit"},
        {{"write-image", "-"},
         std::string("\xfb\xff\xff\xff", 4),
         "4294967295 bytes at "
         "0x000000 do not fit"},
        {{"verify-image", "-"}, std::string("\xfb\xff\xff\xff", 4), "do not fit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // 131072 KiB is 128 MiB; exec keeps the shell's limit on norflash itself. Each argument is
        // wrapped in single quotes.
        std::string command = "ulimit -v 131072; exec";
        for (const auto &a : norflash_argv(chip.image, {}, c.args))
            command += " '" + a + "'";
        const auto r = kit_test::run_process({"/bin/sh", "-c", command}, {.input = c.input});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(chip.contents() == before);
    }
}

// The address space norflash needs does not grow with the image: writing
// a 16 MiB image, from a pipe, over another one (every block erased, kept
// words journalled in the last) fits in 1 MiB more than info needs.
TEST(NorflashMemory, A16MiBImageNeedsAtMost1MiBMoreThanInfo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit here";
#endif
    kit_test::ScratchDir dir("norflash-memory");
    const std::string chip = (dir / "chip.bin").string();
    const std::string old_image = read_file(sizetag_image(dir.path, pattern((16u << 20) - 4, 80)));
    write_file(chip, old_image);
    auto under = [&](unsigned kib, const std::vector<std::string> &args, const std::string &in) {
        std::string command = "ulimit -v " + std::to_string(kib) + "; exec";
        for (const auto &a : norflash_argv(chip, {}, args))
            command += " '" + a + "'";
        return kit_test::run_process({"/bin/sh", "-c", command}, {.input = in});
    };
    // Halves the range until it is 16 KiB wide, keeping info failing at @low and running at @high,
    // so @high ends as nearly the least address space info needs.
    unsigned low = 4096, high = 1u << 20; // KiB: info fails at low, runs at high
    ASSERT_EQ(under(high, {"info"}, "").status, 0);
    while (high - low > 16) {
        const unsigned middle = (low + high) / 2;
        (under(middle, {"info"}, "").status == 0 ? high : low) = middle;
    }
    // With its prefix this image ends 0x8000 bytes before 16 MiB, halfway into the last block, so
    // that block's remaining words are journalled and kept.
    const std::string image = sizetag_image(dir.path, pattern((16u << 20) - 4 - 0x8000, 81));
    const auto r = under(high + 1024, {"-q", "write-image", "-"}, read_file(image));
    EXPECT_EQ(r.status, 0) << "info runs in " << high << " KiB: " << r.err;
    EXPECT_EQ(norflash(chip, {}, {"verify-image", image}).status, 0);
    const size_t end = read_file(image).size();
    // The old image's bytes past the new image's end, in the last block, are unchanged.
    EXPECT_TRUE(read_file(chip).substr(end) == old_image.substr(end));
}

} // namespace
