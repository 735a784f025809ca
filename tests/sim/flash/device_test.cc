// flashkm-sim's device mode: an ordinary program opens the node and its
// ioctl calls reach the module on the chip, whose words live in the image.
#include "child.h"
#include "flash_ctl.h"
#include "sim_run.h"

#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

// Options come first, then "--" and the device client with its steps as arguments; run_sim gets no
// standard input.
kit_test::ProcessResult run_device(const std::vector<std::string> &options,
                                   const std::vector<std::string> &steps)
{
    std::vector<std::string> argv = options;
    argv.push_back("--");
    argv.push_back(kit_test::kit_bin("flashkm-device-client"));
    argv.insert(argv.end(), steps.begin(), steps.end());
    return run_sim(argv, "");
}

// A device-client step calling @cmd by its bare number; the argument follows.
std::string bare(flash_ctl_cmd cmd)
{
    // For example FLASHKM_SIZE becomes ioctl:N: with N its value in decimal; the client reads both
    // numbers with strtoul in base 0, so hex arguments such as 0x102 work too.
    return "ioctl:" + std::to_string(unsigned(cmd)) + ":";
}

std::string erased(size_t bytes)
{
    // 0xff bytes: what the tests expect of flash that nothing has programmed.
    return std::string(bytes, '\xff');
}

std::vector<std::string> device_argv(const std::vector<std::string> &options,
                                     const std::vector<std::string> &steps)
{
    // The same command line that run_device builds, with flashkm-sim's own path first, for
    // starting the run through Child or a shell.
    std::vector<std::string> argv{kit_test::kit_bin("flashkm-sim")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", kit_test::kit_bin("flashkm-device-client")});
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
}

// The value of line "NAME N" of a --stats file.
uint64_t stats_line(const fs::path &path, const std::string &name)
{
    const std::string text = kit_test::read_file(path);
    // The leading newline and the trailing space make only a whole name at a line start match; a
    // name that ends another name, or starts a longer one, is skipped.
    const auto at = text.find("\n" + name + " ");
    EXPECT_NE(at, std::string::npos) << text;
    // Skips the newline, the name and the space; stoull stops at the line's end. A missing line
    // has already failed the EXPECT and yields 0.
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 2));
}

uint16_t word_at(const std::string &image, size_t offset)
{
    // Little-endian: offset holds the low byte, so bytes 0x34 then 0x12 give 0x1234; the uint8_t
    // casts keep a byte above 0x7f from sign-extending.
    return uint16_t(uint8_t(image[offset]) | uint8_t(image[offset + 1]) << 8);
}

TEST(FlashSimDevice, ProgramsReachTheModuleAndTheImageKeepsTheWords)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    // set_addr takes a byte address: 0x102 names the word whose bytes the image holds at 0x102 and
    // 0x103.
    auto r = run_device({"--size", "64K", "--image", image},
                        {"open", bare(FLASHKM_SIZE) + "0", bare(FLASHKM_SET_ADDR) + "0x102",
                         bare(FLASHKM_PROGRAM) + "0x1234", bare(FLASHKM_READ) + "0x102"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASHKM_SIZE) + "0 = 65536\n" + bare(FLASHKM_SET_ADDR) +
                         "0x102 = 0\n" + bare(FLASHKM_PROGRAM) + "0x1234 = 1\n" +
                         bare(FLASHKM_READ) + "0x102 = 4660\n");
    std::string expected = erased(0x10000);
    expected[0x102] = '\x34'; // little-endian, as on the board
    expected[0x103] = '\x12';
    EXPECT_EQ(kit_test::read_file(image), expected);

    // A second run starts from the image; its chip size comes from it.
    r = run_device({"--image", image},
                   {"open", bare(FLASHKM_SIZE) + "0", bare(FLASHKM_READ) + "0x102",
                    bare(FLASHKM_READ) + "0x104"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 0x104 was never programmed, so it reads 65535, the erased 0xFFFF.
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASHKM_SIZE) + "0 = 65536\n" + bare(FLASHKM_READ) +
                         "0x102 = 4660\n" + bare(FLASHKM_READ) + "0x104 = 65535\n");
}

// An encoded command number gets the size from the current module; with --bare-only the same
// number returns 0 while the bare one still works, and the size 131072 comes from the image the
// first run created.
TEST(FlashSimDevice, EncodedNumbersReachTheModuleUnlessItIsAnOlderOne)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string size = "ioctl:" + std::to_string(FLASHKM_IOC_SIZE) + ":0";
    auto r = run_device({"--size", "128K", "--image", image}, {"open", size});
    EXPECT_EQ(r.out, "open = 0\n" + size + " = 131072\n");
    r = run_device({"--bare-only", "--image", image}, {"open", size, bare(FLASHKM_SIZE) + "0"});
    EXPECT_EQ(r.out, "open = 0\n" + size + " = 0\n" + bare(FLASHKM_SIZE) + "0 = 131072\n");
}

// Steps act on the current descriptor only: after dup, close shuts the copy, so the next size call
// fails with EBADF though the first descriptor is still open. A plain file refuses the ioctl with
// ENOTTY, and a neighbouring name under /dev does not exist.
TEST(FlashSimDevice, DescriptorsDupCloseAndReopenLikeFiles)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    kit_test::write_file(dir / "plain.txt", "text");
    const auto r = run_device({"--size", "64K", "--image", image},
                              {"open", "dup", bare(FLASHKM_SIZE) + "0", "close",
                               bare(FLASHKM_SIZE) + "0", "open", bare(FLASHKM_NOP) + "0", "close",
                               "open:" + (dir / "plain.txt").string(), bare(FLASHKM_SIZE) + "0",
                               "open:/dev/flash_ctl_other"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open = 0\ndup = 0\n" + bare(FLASHKM_SIZE) + "0 = 65536\nclose = 0\n" +
                         bare(FLASHKM_SIZE) +
                         "0 = -1 EBADF\n"
                         "open = 0\n" +
                         bare(FLASHKM_NOP) +
                         "0 = 0\nclose = 0\n"
                         "open:" +
                         (dir / "plain.txt").string() + " = 0\n" + bare(FLASHKM_SIZE) +
                         "0 = -1 ENOTTY\n"
                         "open:/dev/flash_ctl_other = -1 ENOENT\n");
}

TEST(FlashSimDevice, RelativePathsAreTakenFromTheStartingFolder)
{
    kit_test::ScratchDir dir("flashkm-device");
    kit_test::ProcessOptions opts;
    // Run from the scratch folder so that chip.bin and kernel.log, given relatively, must land
    // there.
    opts.cwd = dir.path;
    const auto r = kit_test::run_process({kit_test::kit_bin("flashkm-sim"), "--size", "64K",
                                          "--image", "chip.bin", "--log", "kernel.log", "--",
                                          kit_test::kit_bin("flashkm-device-client"), "open",
                                          bare(FLASHKM_SIZE) + "0"},
                                         opts);
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASHKM_SIZE) + "0 = 65536\n");
    EXPECT_EQ(fs::file_size(dir / "chip.bin"), 0x10000u);
    EXPECT_NE(kit_test::read_file(dir / "kernel.log").find("AMD NOR flash found"),
              std::string::npos);
}

TEST(FlashSimDevice, ANodeOfAnotherPathIsTheOneWired)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string node = (dir / "flash").string();
    // --node moves the device: the given path works and the default /dev/flash_ctl then gives
    // ENOENT.
    const auto r =
        run_device({"--size", "64K", "--image", (dir / "chip.bin").string(), "--node", node},
                   {"open:" + node, bare(FLASHKM_SIZE) + "0", "open"});
    EXPECT_EQ(r.out,
              "open:" + node + " = 0\n" + bare(FLASHKM_SIZE) + "0 = 65536\nopen = -1 ENOENT\n");
}

TEST(FlashSimDevice, ExitStatusIsTheProgramsAndAKilledProgramsWordsStay)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    // The client's own exit status comes back through flashkm-sim.
    EXPECT_EQ(run_device({"--size", "64K", "--image", image}, {"exit:7"}).status, 7);
    const auto r = run_device({"--image", image}, {"open", bare(FLASHKM_SET_ADDR) + "0x20",
                                                   bare(FLASHKM_PROGRAM) + "0xa55a", "kill"});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    // The client is killed without closing anything, yet the programmed word has already reached
    // the image, little-endian.
    EXPECT_EQ(kit_test::read_file(image).substr(0x20, 2), "\x5a\xa5");
}

TEST(FlashSimDevice, TheLogFileGetsTheModulesMessagesAppended)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string log = (dir / "kernel.log").string();
    const std::vector<std::string> options{"--size", "64K", "--image", image, "--log", log};
    // A 64K chip is reported as 0 MB in the load lines.
    const std::string load = "\nAMD NOR flash found\nNOR Flash (AMD) size: 0 MB total\n";
    EXPECT_EQ(run_device(options, {"exit:0"}).status, 0);
    EXPECT_FALSE(fs::exists(log) && fs::file_size(log) > 0) << "the module loads at the first open";
    EXPECT_EQ(run_device(options, {"open", bare(FLASHKM_READ) + "0x2000000"}).status, 0);
    EXPECT_EQ(kit_test::read_file(log), load + "\nAddress 2000000 is outside the flash window!\n");
    // Two opens in one run add the load lines once, not twice, and the file is appended to, not
    // rewritten.
    EXPECT_EQ(run_device(options, {"open", "open"}).status, 0);
    EXPECT_EQ(kit_test::read_file(log),
              load + "\nAddress 2000000 is outside the flash window!\n" + load);
}

TEST(FlashSimDevice, AModuleThatDidNotLoadGivesNoDevice)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string log = (dir / "kernel.log").string();
    // A refused mapping means the module never loaded, so open fails with ENXIO and the log holds
    // only the refusal line.
    auto r = run_device({"--size", "64K", "--map-fails", "--image", image, "--log", log}, {"open"});
    EXPECT_EQ(r.out, "open = -1 ENXIO\n");
    EXPECT_EQ(kit_test::read_file(log), "Bad NOR flash window at 0 (already in use)\r\n");
    // A taken major leaves the module without its device, so open gives ENXIO as well.
    r = run_device({"--major-taken", "--image", image}, {"open"});
    EXPECT_EQ(r.out, "open = -1 ENXIO\n");
}

TEST(FlashSimDevice, ACreatedImageIsErasedAtTheChipsSize)
{
    kit_test::ScratchDir dir("flashkm-device");
    const struct {
        std::vector<std::string> size;
        size_t bytes;
    } cases[] = {{{}, 16u << 20}, {{"--size", "256K"}, 256u << 10}};
    for (const auto &c : cases) {
        const std::string image = (dir / ("chip" + std::to_string(c.bytes))).string();
        auto options = c.size;
        options.insert(options.end(), {"--image", image});
        // No steps at all: the image is still created and erased although the client never opens
        // the node.
        EXPECT_EQ(run_device(options, {}).status, 0);
        EXPECT_EQ(kit_test::read_file(image), erased(c.bytes));
    }
}

TEST(FlashSimDevice, UnusableImagesAndBadOptionsAreRefusedWithStatus1)
{
    kit_test::ScratchDir dir("flashkm-device");
    kit_test::write_file(dir / "odd.bin", std::string(100000, '\0'));
    kit_test::write_file(dir / "small.bin", std::string(0x10000, '\0'));
    fs::create_directory(dir / "folder");
    const std::string client = kit_test::kit_bin("flashkm-device-client");
    // Each line is one refused command: an image of 100000 bytes, an image shorter than --size, a
    // folder, paths under missing folders, an image with no program after it, --node, --log or
    // --bare-only without an image, and an extra argument before the program.
    const std::vector<std::vector<std::string>> cases = {
        {"--image", (dir / "odd.bin").string(), "--", client},
        {"--size", "128K", "--image", (dir / "small.bin").string(), "--", client},
        {"--image", (dir / "folder").string(), "--", client},
        {"--image", (dir / "no" / "such" / "dir").string(), "--", client},
        {"--image", (dir / "x.bin").string(), "--log", (dir / "no" / "log").string(), "--", client},
        {"--image", (dir / "x.bin").string()},
        {"--node", "/dev/x", "--", client},
        {"--log", "x.log"},
        {"--bare-only"},
        {"--image", (dir / "x.bin").string(), "script.txt", "--", client},
    };
    for (const auto &args : cases) {
        // Names each case by its first option and value.
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        const auto r = run_sim(args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("flashkm-sim: ")) << r.err;
    }
    // The refused runs left existing images byte for byte as they were.
    EXPECT_EQ(kit_test::read_file(dir / "odd.bin"), std::string(100000, '\0'));
    EXPECT_EQ(kit_test::read_file(dir / "small.bin"), std::string(0x10000, '\0'));
}

TEST(FlashSimDevice, AProgramThatCannotStartGivesStatus127)
{
    kit_test::ScratchDir dir("flashkm-device");
    const auto r = run_sim({"--size", "64K", "--image", (dir / "chip.bin").string(), "--",
                            (dir / "missing-program").string()},
                           "");
    // 127 when the program cannot be started, with its path named on standard error.
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("missing-program"), std::string::npos) << r.err;
}

TEST(FlashSimDevice, APowerCutEndsTheProgramRightAfterTheChosenWriteCycle)
{
    // One word program is four write cycles, the last of which starts it.
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    // set_addr makes no bus write: even the cut at write 1 lets it answer, and cuts 1 to 4 all
    // fall within the program.
    const std::vector<std::string> steps{"open", bare(FLASHKM_SET_ADDR) + "0x10",
                                         bare(FLASHKM_PROGRAM) + "0x1234",
                                         bare(FLASHKM_READ) + "0x10"};
    struct Case {
        uint64_t cut;
        bool program_started;
    } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cut);
        // Each case starts from a fresh image, created erased.
        fs::remove(image);
        const auto r = run_device({"--size", "64K", "--image", image, "--stats",
                                   (dir / "stats").string(), "--power-cut", std::to_string(c.cut)},
                                  steps);
        EXPECT_EQ(r.status, 128 + SIGKILL);
        EXPECT_EQ(r.out, "open = 0\n" + bare(FLASHKM_SET_ADDR) + "0x10 = 0\n");
        EXPECT_EQ(r.err, "flashkm-sim: power cut after bus write " + std::to_string(c.cut) +
                             (c.program_started ? " (in the program of the word at 0x10)\n"
                                                : " (no erase or program started)\n"));
        EXPECT_EQ(stats_line(dir / "stats", "bus_writes"), c.cut);
        const std::string after = kit_test::read_file(image);
        ASSERT_EQ(after.size(), 0x10000u);
        const uint16_t word = word_at(after, 0x10);
        // Every 1 bit of 0x1234 must still be set; for instance a half-done 0x1A3C passes, since
        // 0x1A3C & 0x1234 is 0x1234.
        if (c.program_started)
            EXPECT_EQ(word & 0x1234, 0x1234) << std::hex << word; // only 0 bits programmed
        else
            EXPECT_EQ(word, 0xFFFF);
        // Everything past the programmed word stays erased.
        EXPECT_EQ(after.substr(0x12), erased(0x10000 - 0x12));
    }

    // Past the program's last cycle: no cut, and bus_writes says how many there were.
    fs::remove(image);
    // A cut at write 5 never happens, as the program needs only four.
    const auto r = run_device({"--size", "64K", "--image", image, "--stats",
                               (dir / "stats").string(), "--power-cut", "5"},
                              steps);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASHKM_SET_ADDR) + "0x10 = 0\n" + bare(FLASHKM_PROGRAM) +
                         "0x1234 = 1\n" + bare(FLASHKM_READ) + "0x10 = 4660\n");
    EXPECT_EQ(stats_line(dir / "stats", "bus_writes"), 4u);
    // peak_kib is only checked to be present and nonzero.
    EXPECT_GT(stats_line(dir / "stats", "peak_kib"), 0u);
}

TEST(FlashSimDevice, StatsNameTheBusWriteThatStartsEachErase)
{
    // A program whose datum ends like an erase command (0x30), then the
    // erase of the last block: its eight boot sectors, six cycles each.
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    // Writes 1 to 4 are the program; the erase's sectors then take six each, so their starting
    // writes are 4 + 6 = 10, then 16 and so on up to 52, and the datum 0x3030 is not counted as an
    // erase.
    const std::vector<std::string> steps{"open", bare(FLASHKM_SET_ADDR) + "0x10",
                                         bare(FLASHKM_PROGRAM) + "0x3030",
                                         bare(FLASHKM_ERASE) + "0x10000"};
    const auto r = run_device(
        {"--size", "128K", "--image", image, "--stats", (dir / "stats").string()}, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stats_line(dir / "stats", "erases"), 8u);
    const std::string stats = kit_test::read_file(dir / "stats");
    EXPECT_NE(stats.find("\nerase_cycles 10 16 22 28 34 40 46 52\n"), std::string::npos) << stats;

    // A cut at one of them leaves that sector's erase part done.
    fs::remove(image);
    // 16 starts the second sector, so the message names 0x12000-0x13fff, 8 KiB after the block's
    // start.
    const auto cut = run_device({"--size", "128K", "--image", image, "--power-cut", "16"}, steps);
    EXPECT_EQ(cut.status, 128 + SIGKILL);
    EXPECT_EQ(cut.err, "flashkm-sim: power cut after bus write 16 (in the erase of "
                       "0x12000-0x13fff)\n");
}

TEST(FlashSimDevice, APowerCutInAnEraseLeavesTheBlockHalfErasedTheSameWayForTheSameSeed)
{
    // The module erases an outer block as its eight boot sectors, six write
    // cycles each; on a uniform chip the first of them erases the block.
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string zeros(0x20000, '\0');
    // The image is all zeros so that erased and untouched words can be told apart; with --image
    // and no --size the chip takes the image's 128K.
    kit_test::write_file(image, zeros);
    const std::vector<std::string> chip{"--boot", "uniform", "--image", image};
    auto options = chip;
    options.insert(options.end(), {"--stats", (dir / "stats").string()});
    EXPECT_EQ(run_device(options, {"open", bare(FLASHKM_ERASE) + "0x10000"}).status, 0);
    EXPECT_EQ(stats_line(dir / "stats", "bus_writes"), 8 * 6u);
    // Only the block at 0x10000 is erased; the one below keeps its zeros.
    EXPECT_EQ(kit_test::read_file(image), zeros.substr(0, 0x10000) + erased(0x10000));

    // Rewrites the zero image first, as the previous cut changed it, then cuts at write 6, the
    // start of the first sector erase.
    auto cut_erase = [&](const std::vector<std::string> &seed) {
        kit_test::write_file(image, zeros);
        auto cut_options = chip;
        cut_options.insert(cut_options.end(), {"--power-cut", "6"});
        cut_options.insert(cut_options.end(), seed.begin(), seed.end());
        const auto r = run_device(cut_options, {"open", bare(FLASHKM_ERASE) + "0x10000"});
        EXPECT_EQ(r.status, 128 + SIGKILL);
        EXPECT_EQ(r.err, "flashkm-sim: power cut after bus write 6 (in the erase of "
                         "0x10000-0x1ffff)\n");
        return kit_test::read_file(image);
    };
    const std::string cut = cut_erase({});
    ASSERT_EQ(cut.size(), 0x20000u);
    EXPECT_EQ(cut.substr(0, 0x10000), zeros.substr(0, 0x10000));
    size_t erased_words = 0, untouched_words = 0;
    for (size_t at = 0x10000; at < 0x20000; at += 2) {
        erased_words += word_at(cut, at) == 0xFFFF;
        untouched_words += word_at(cut, at) == 0;
    }
    // Neither count reaches all 0x8000 words of the block: the cut leaves it neither fully erased
    // nor untouched.
    EXPECT_LT(erased_words, 0x8000u);
    EXPECT_LT(untouched_words, 0x8000u);
    EXPECT_EQ(cut_erase({"--seed", "6"}), cut) << "the seed is N by default";
    // A different seed gives a different half-erased image.
    EXPECT_NE(cut_erase({"--seed", "77"}), cut);
}

TEST(FlashSimDevice, EveryProcessThatTouchesTheChipAfterAPowerCutEnds)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string client = kit_test::kit_bin("flashkm-device-client");
    // Three clients in one shell: the first is cut in its program, the second opens only /dev/null
    // and runs on, and the third is ended at its open of the chip, whose status the shell returns.
    const auto r =
        run_sim({"--size", "64K", "--image", (dir / "chip.bin").string(), "--power-cut", "2", "--",
                 "/bin/sh", "-c",
                 client + " open " + bare(FLASHKM_SET_ADDR) + "0 " + bare(FLASHKM_PROGRAM) + "0; " +
                     client + " open:/dev/null exit:0 && echo a plain file is no chip; " + client +
                     " open " + bare(FLASHKM_SIZE) + "0"},
                "");
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASHKM_SET_ADDR) +
                         "0 = 0\nopen:/dev/null = 0\na plain file is no chip\n");
    // Cut at write 2, the program never started, so the chip stays erased.
    EXPECT_EQ(kit_test::read_file(dir / "chip.bin"), erased(0x10000));
}

TEST(FlashSimDevice, FlockOnTheNodeHoldsBetweenRunsOnOneImageAndTheLockerSeesTheOthersWords)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string other = (dir / "other.bin").string();
    for (const auto &path : {image, other})
        kit_test::write_file(path, erased(0x10000));
    const std::string go = (dir / "go").string();

    // The first client takes the exclusive lock, then waits for the go file before programming.
    kit_test::Child first(device_argv({"--image", image}, {"open", "flock:ex", "await:" + go,
                                                           bare(FLASHKM_SET_ADDR) + "0x10",
                                                           bare(FLASHKM_PROGRAM) + "0x1234"}));
    // Waiting for this line makes sure the lock is held before the second starts.
    ASSERT_TRUE(first.wait_for("flock:ex = 0\n"));
    // The second loads its module on the image before the first writes.
    kit_test::Child second(
        device_argv({"--image", image}, {"open", bare(FLASHKM_SET_ADDR) + "0x10",
                                         bare(FLASHKM_READ) + "0x10", "flock:ex:nb", "flock:sh:nb",
                                         "flock:ex", bare(FLASHKM_READ) + "0x10", "flock:un"}));
    // Once the non-blocking attempts have answered, the second's next step is the blocking flock.
    ASSERT_TRUE(second.wait_for("flock:sh:nb = "));
    // A run on another image is not held up, and its own opens lock apart.
    EXPECT_EQ(run_device({"--image", other},
                         {"open", "flock:ex:nb", "dup", "flock:ex:nb", "open", "flock:sh:nb"})
                  .out,
              "open = 0\nflock:ex:nb = 0\ndup = 0\nflock:ex:nb = 0\nopen = 0\n"
              "flock:sh:nb = -1 EAGAIN\n");
    // After a short drain the blocking flock has still not answered.
    second.drain(0.3);
    EXPECT_EQ(second.output().find("flock:ex = "), std::string::npos) << second.output();

    // Creating the go file lets the first program and exit, releasing the lock; the second then
    // reads the first's word, 4660.
    kit_test::write_file(go, "");
    EXPECT_EQ(first.wait_exit(), 0) << first.output();
    EXPECT_EQ(second.wait_exit(), 0) << second.output();
    EXPECT_EQ(second.output(), "open = 0\n" + bare(FLASHKM_SET_ADDR) + "0x10 = 0\n" +
                                   bare(FLASHKM_READ) +
                                   "0x10 = 65535\n"
                                   "flock:ex:nb = -1 EAGAIN\nflock:sh:nb = -1 EAGAIN\n"
                                   "flock:ex = 0\n" +
                                   bare(FLASHKM_READ) + "0x10 = 4660\nflock:un = 0\n");
}

// Without standard output, the program's descriptor 1 stays closed: the
// counters flashkm-sim shares with it and the log sit above 2, where the
// program's own output cannot reach them.
TEST(FlashSimDevice, AProgramStartedWithStandardOutputClosedLeavesTheCountersAlone)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const auto stats = dir / "stats";
    std::vector<std::string> steps{"open", bare(FLASHKM_SET_ADDR) + "0x102",
                                   bare(FLASHKM_PROGRAM) + "0x1234"};
    // Enough lines to cover every counter, were they written there.
    for (int i = 0; i < 20; ++i)
        steps.push_back(bare(FLASHKM_READ) + "0x102");
    // sh runs exec on "$@" with descriptor 1 closed, so flashkm-sim itself starts with standard
    // output closed; sh is $0.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >&-", "sh"};
    const auto log = dir / "log";
    for (const auto &a : device_argv(
             {"--size", "64K", "--image", image, "--stats", stats.string(), "--log", log.string()},
             steps))
        argv.push_back(a);
    const auto r = kit_test::run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(word_at(kit_test::read_file(image), 0x102), 0x1234);
    const std::string text = kit_test::read_file(stats);
    // The counts match the steps, 20 reads and one program, all by bare number, so no client
    // output altered them.
    EXPECT_NE(text.find("read encoded 0 bare 20\n"), std::string::npos) << text;
    EXPECT_NE(text.find("program encoded 0 bare 1\n"), std::string::npos) << text;
    // Nor do the library's own descriptors in the program take its place.
    const std::string logged = kit_test::read_file(log);
    EXPECT_NE(logged, "");
    // The log holds something, but none of the client's step = result lines.
    EXPECT_EQ(logged.find(" = "), std::string::npos) << logged;
}

// The node's device number: the module's major and a minor of each image
// file's own, the same in every run on that file.
TEST(FlashSimDevice, EachImageGivesTheNodeADeviceNumberOfItsOwn)
{
    kit_test::ScratchDir dir("flashkm-device");
    // Returns the text after fstat = , that is MAJOR:MINOR and a newline, or an empty string when
    // the step printed nothing.
    auto number = [&](const std::string &name) {
        const auto r =
            run_device({"--size", "64K", "--image", (dir / name).string()}, {"open", "fstat"});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto at = r.out.find("fstat = ");
        return at == std::string::npos ? std::string() : r.out.substr(at + 8);
    };
    const std::string a = number("a.bin"), b = number("b.bin");
    // Both images give the node the same major.
    EXPECT_EQ(a.rfind("72:", 0), 0u) << a;
    EXPECT_EQ(b.rfind("72:", 0), 0u) << b;
    EXPECT_NE(a, b);
    // A second run on a.bin gives the same number as the first.
    EXPECT_EQ(number("a.bin"), a);
    // Any other file keeps its own.
    const auto r = run_device({"--image", (dir / "a.bin").string()}, {"open:/dev/null", "fstat"});
    // /dev/null keeps the host's 1:3.
    EXPECT_EQ(r.out, "open:/dev/null = 0\nfstat = 1:3\n");
}

} // namespace
