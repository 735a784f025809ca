// flashkm-sim's device mode: an ordinary program opens the node and its
// ioctl calls reach the module on the chip, whose words live in the image.
#include "flash_ctl.h"
#include "sim_run.h"

#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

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
    return "ioctl:" + std::to_string(unsigned(cmd)) + ":";
}

std::string erased(size_t bytes)
{
    return std::string(bytes, '\xff');
}

TEST(FlashSimDevice, ProgramsReachTheModuleAndTheImageKeepsTheWords)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    auto r = run_device({"--size", "64K", "--image", image},
                        {"open", bare(FLASH_SIZE) + "0", bare(FLASH_SET_ADDR) + "0x102",
                         bare(FLASH_PROGRAM) + "0x1234", bare(FLASH_READ) + "0x102"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASH_SIZE) + "0 = 65536\n" + bare(FLASH_SET_ADDR) +
                         "0x102 = 0\n" + bare(FLASH_PROGRAM) + "0x1234 = 1\n" + bare(FLASH_READ) +
                         "0x102 = 4660\n");
    std::string expected = erased(0x10000);
    expected[0x102] = '\x34'; // little-endian, as on the board
    expected[0x103] = '\x12';
    EXPECT_EQ(kit_test::read_file(image), expected);

    // A second run starts from the image; its chip size comes from it.
    r = run_device({"--image", image}, {"open", bare(FLASH_SIZE) + "0", bare(FLASH_READ) + "0x102",
                                        bare(FLASH_READ) + "0x104"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASH_SIZE) + "0 = 65536\n" + bare(FLASH_READ) +
                         "0x102 = 4660\n" + bare(FLASH_READ) + "0x104 = 65535\n");
}

TEST(FlashSimDevice, EncodedNumbersReachTheModuleUnlessItIsAnOlderOne)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string size = "ioctl:" + std::to_string(FLASH_CTL_SIZE) + ":0";
    auto r = run_device({"--size", "128K", "--image", image}, {"open", size});
    EXPECT_EQ(r.out, "open = 0\n" + size + " = 131072\n");
    r = run_device({"--bare-only", "--image", image}, {"open", size, bare(FLASH_SIZE) + "0"});
    EXPECT_EQ(r.out, "open = 0\n" + size + " = 0\n" + bare(FLASH_SIZE) + "0 = 131072\n");
}

TEST(FlashSimDevice, CurrentKernelAnswersBareCommand2AsFigetbsz)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    // An argument that is no mapped address gets the VFS's EFAULT, and
    // nothing reaches the chip.
    auto r = run_device({"--size", "64K", "--current-kernel", "--image", image},
                        {"open", bare(FLASH_SET_ADDR) + "0", bare(FLASH_PROGRAM) + "0x1234",
                         bare(FLASH_READ) + "0"});
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASH_SET_ADDR) + "0 = 0\n" + bare(FLASH_PROGRAM) +
                         "0x1234 = -1 EFAULT\n" + bare(FLASH_READ) + "0 = 65535\n");
    EXPECT_EQ(kit_test::read_file(image), erased(0x10000));
}

TEST(FlashSimDevice, DescriptorsDupCloseAndReopenLikeFiles)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    kit_test::write_file(dir / "plain.txt", "text");
    const auto r =
        run_device({"--size", "64K", "--image", image},
                   {"open", "dup", bare(FLASH_SIZE) + "0", "close", bare(FLASH_SIZE) + "0", "open",
                    bare(FLASH_NOP) + "0", "close", "open:" + (dir / "plain.txt").string(),
                    bare(FLASH_SIZE) + "0", "open:/dev/flash_ctl_other"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open = 0\ndup = 0\n" + bare(FLASH_SIZE) + "0 = 65536\nclose = 0\n" +
                         bare(FLASH_SIZE) +
                         "0 = -1 EBADF\n"
                         "open = 0\n" +
                         bare(FLASH_NOP) +
                         "0 = 0\nclose = 0\n"
                         "open:" +
                         (dir / "plain.txt").string() + " = 0\n" + bare(FLASH_SIZE) +
                         "0 = -1 ENOTTY\n"
                         "open:/dev/flash_ctl_other = -1 ENOENT\n");
}

TEST(FlashSimDevice, RelativePathsAreTakenFromTheStartingFolder)
{
    kit_test::ScratchDir dir("flashkm-device");
    kit_test::ProcessOptions opts;
    opts.cwd = dir.path;
    const auto r = kit_test::run_process({kit_test::kit_bin("flashkm-sim"), "--size", "64K",
                                          "--image", "chip.bin", "--log", "kernel.log", "--",
                                          kit_test::kit_bin("flashkm-device-client"), "open",
                                          bare(FLASH_SIZE) + "0"},
                                         opts);
    EXPECT_EQ(r.out, "open = 0\n" + bare(FLASH_SIZE) + "0 = 65536\n");
    EXPECT_EQ(fs::file_size(dir / "chip.bin"), 0x10000u);
    EXPECT_NE(kit_test::read_file(dir / "kernel.log").find("AMD NOR flash found"),
              std::string::npos);
}

TEST(FlashSimDevice, ANodeOfAnotherPathIsTheOneWired)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string node = (dir / "flash").string();
    const auto r =
        run_device({"--size", "64K", "--image", (dir / "chip.bin").string(), "--node", node},
                   {"open:" + node, bare(FLASH_SIZE) + "0", "open"});
    EXPECT_EQ(r.out,
              "open:" + node + " = 0\n" + bare(FLASH_SIZE) + "0 = 65536\nopen = -1 ENOENT\n");
}

TEST(FlashSimDevice, ExitStatusIsTheProgramsAndAKilledProgramsWordsStay)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    EXPECT_EQ(run_device({"--size", "64K", "--image", image}, {"exit:7"}).status, 7);
    const auto r = run_device({"--image", image}, {"open", bare(FLASH_SET_ADDR) + "0x20",
                                                   bare(FLASH_PROGRAM) + "0xa55a", "kill"});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(kit_test::read_file(image).substr(0x20, 2), "\x5a\xa5");
}

TEST(FlashSimDevice, TheLogFileGetsTheModulesMessagesAppended)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string log = (dir / "kernel.log").string();
    const std::vector<std::string> options{"--size", "64K", "--image", image, "--log", log};
    const std::string load = "\nAMD NOR flash found\nNOR Flash (AMD) size: 0 MB total\n";
    EXPECT_EQ(run_device(options, {"exit:0"}).status, 0);
    EXPECT_FALSE(fs::exists(log) && fs::file_size(log) > 0) << "the module loads at the first open";
    EXPECT_EQ(run_device(options, {"open", bare(FLASH_READ) + "0x2000000"}).status, 0);
    EXPECT_EQ(kit_test::read_file(log), load + "\nAddress 2000000 is outside the flash window!\n");
    EXPECT_EQ(run_device(options, {"open", "open"}).status, 0);
    EXPECT_EQ(kit_test::read_file(log),
              load + "\nAddress 2000000 is outside the flash window!\n" + load);
}

TEST(FlashSimDevice, AModuleThatDidNotLoadGivesNoDevice)
{
    kit_test::ScratchDir dir("flashkm-device");
    const std::string image = (dir / "chip.bin").string();
    const std::string log = (dir / "kernel.log").string();
    auto r = run_device({"--size", "64K", "--map-fails", "--image", image, "--log", log}, {"open"});
    EXPECT_EQ(r.out, "open = -1 ENXIO\n");
    EXPECT_EQ(kit_test::read_file(log), "Bad NOR flash window at 0 (already in use)\r\n");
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
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        const auto r = run_sim(args, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("flashkm-sim: ")) << r.err;
    }
    EXPECT_EQ(kit_test::read_file(dir / "odd.bin"), std::string(100000, '\0'));
    EXPECT_EQ(kit_test::read_file(dir / "small.bin"), std::string(0x10000, '\0'));
}

TEST(FlashSimDevice, AProgramThatCannotStartGivesStatus127)
{
    kit_test::ScratchDir dir("flashkm-device");
    const auto r = run_sim({"--size", "64K", "--image", (dir / "chip.bin").string(), "--",
                            (dir / "missing-program").string()},
                           "");
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("missing-program"), std::string::npos) << r.err;
}

} // namespace
