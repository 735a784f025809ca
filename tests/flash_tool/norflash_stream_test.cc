// norflash's streams: a pipe or FIFO that stalls gives way to a stop
// signal, and an output that fails is removed only if the run made it.
#include "norflash_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace
{

namespace fs = std::filesystem;
using kit_test::read_file;
using kit_test::write_file;

// The simulated chip holds 1 MiB, 16 blocks of 64 KiB.
constexpr size_t chip_bytes = 1u << 20;

struct StallCase {
    std::string name;
    std::vector<std::string> args; // FIFO stands for a FIFO in the scratch folder
    size_t input_bytes;            // of the image, given on standard input before it stalls
    bool fifo_reader;              // the FIFO is open for reading, and never read
    std::string message;           // after "stopped by SIGxxx"
};

TEST(NorflashStalls, AStopSignalEndsAWaitOnAStalledStream)
{
    const std::string on_chip = pattern(chip_bytes, 90);
    // An image here is 0x30004 bytes, a 0x30000 payload behind its 4-byte length word. An input of
    // 0x30004 gives it whole, yet the pipe stays open, so norflash waits for an end of input. An
    // input of 0x10000 gives one block.
    const StallCase cases[] = {
        {"write-image from a pipe",
         {"write-image", "-"},
         0x10000,
         false,
         " while reading standard input; the range is written below 0x010000, not from there "
         "on to 0x030004; the image's length word reads erased, so read-image refuses it"},
        {"write-image from a pipe that stays open after the image",
         {"write-image", "-"},
         0x30004,
         false,
         " before the image's length word; the range is written but for it, and it reads "
         "erased, so read-image refuses it"},
        {"verify-image from a pipe",
         {"verify-image", "-"},
         0x10000,
         false,
         " while reading standard input; the flash matches below 0x010000"},
        {"read into a FIFO nobody reads",
         {"read", "0", "0x100000", "FIFO"},
         0,
         true,
         " while writing to FIFO; the bytes below 0x010000 are written"},
        {"read into a FIFO nobody opens",
         {"read", "0", "0x100", "FIFO"},
         0,
         false,
         " while opening FIFO"},
    };
    for (const StallCase &c : cases)
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(c.name + ", " + sigabbrev_np(signo));
            kit_test::ScratchDir dir("norflash-stall");
            const std::string chip = (dir / "chip.bin").string();
            const std::string image = read_file(sizetag_image(dir.path, pattern(0x30000, 91)));
            // verify-image compares with the image on the chip; the writer
            // starts from other contents.
            write_file(chip, c.args[0] == "verify-image" ? image + on_chip.substr(image.size())
                                                         : on_chip);
            const std::string fifo = (dir / "fifo").string();
            // The FIFO is made in every case, though only the read cases name it.
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // O_NONBLOCK keeps this open from blocking. The reader never reads, so norflash blocks
            // once the FIFO is full. In the other FIFO case no reader exists, so norflash blocks
            // opening it.
            const int reader = c.fifo_reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            std::vector<std::string> args = c.args;
            for (auto &a : args)
                if (a == "FIFO")
                    a = fifo;
            kit_test::Child child(norflash_argv(chip, {}, args));
            if (c.input_bytes)
                child.write(image.substr(0, c.input_bytes));
            // Child runs flashkm-sim, so the signal goes to its child, norflash itself.
            const int norflash_pid = child_of(child.pid());
            ASSERT_GT(norflash_pid, 0);
            // The signal must land in the wait, so the test waits until norflash sleeps.
            ASSERT_TRUE(wait_sleeping(norflash_pid));
            ASSERT_EQ(kill(norflash_pid, signo), 0);
            EXPECT_EQ(child.wait_exit(30), 130);
            std::string message = c.message;
            // Only the first "FIFO" is replaced, and each message holds at most one.
            if (const auto at = message.find("FIFO"); at != std::string::npos)
                message.replace(at, 4, fifo);
            EXPECT_NE(child.output().find("norflash: stopped by SIG" +
                                          std::string(sigabbrev_np(signo)) + message + "\n"),
                      std::string::npos)
                << child.output();
            if (c.args[0] == "write-image") {
                const std::string after = read_file(chip);
                EXPECT_EQ(after.substr(0, 4), "\xff\xff\xff\xff");
                // With all input given, every byte but the length word is written. Otherwise only
                // block 0 is, 0x10000 bytes.
                const size_t written = c.input_bytes == image.size() ? image.size() : 0x10000;
                EXPECT_TRUE(after.substr(4, written - 4) == image.substr(4, written - 4));
                EXPECT_TRUE(after.substr(written) == on_chip.substr(written));
            }
            if (reader >= 0)
                close(reader);
        }
}

// Each output fails on its first block: a file or link through a file-size
// limit (its signal ignored), /dev/full through a link, a FIFO whose reader
// goes after 10 bytes.
TEST(NorflashOutputs, AFailedReadRemovesOnlyAFileItMade)
{
    struct Case {
        std::string name;
        std::function<void(const kit_test::ScratchDir &, const std::string &)> make;
        bool removed;
    } cases[] = {
        {"a file it made", [](auto &, auto &) {}, true},
        {"a file that was there", [](auto &, auto &path) { write_file(path, "old"); }, false},
        {"a link to a file",
         [](auto &dir, auto &path) {
             write_file(dir / "target", "old");
             fs::create_symlink(dir / "target", path);
         },
         false},
        {"a dangling link", [](auto &dir, auto &path) { fs::create_symlink(dir / "target", path); },
         false},
        {"a link to /dev/full", [](auto &, auto &path) { fs::create_symlink("/dev/full", path); },
         false},
        {"a FIFO", [](auto &, auto &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kit_test::ScratchDir dir("norflash-output");
        const std::string chip = (dir / "chip.bin").string();
        write_file(chip, pattern(chip_bytes, 92));
        const std::string out = (dir / "out").string();
        c.make(dir, out);
        std::optional<kit_test::Child> reader;
        if (c.name == "a FIFO")
            reader.emplace(std::vector<std::string>{"/bin/sh", "-c", "head -c 10 \"$0\"", out});
        const auto r =
            norflash_after("trap '' XFSZ; ulimit -f 8;", chip, {"read", "0", "0x100000", out});
        EXPECT_EQ(r.status, 1) << r.err;
        // The error message starts with the output's path.
        EXPECT_EQ(r.err.rfind("norflash: " + out + ": ", 0), 0u) << r.err;
        // symlink_status counts a dangling link as present, so only a path that is truly gone
        // counts as removed.
        EXPECT_EQ(!fs::exists(fs::symlink_status(out)), c.removed);
        if (c.name == "a link to a file") {
            // The link stays a link and its target stays a regular file, so the output was neither
            // replaced nor followed away.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out)));
            EXPECT_TRUE(fs::is_regular_file(dir / "target"));
        }
    }
}

} // namespace
