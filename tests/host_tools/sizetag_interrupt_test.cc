// Interrupts and a file-size limit in the middle of a run, for the build
// that SIZETAG_PROGRAM names (see sizetag_runner.h): a real signal reaches
// the real program while it counts (a FIFO input it waits on, so the moment
// is certain) or copies (a large input, signalled once the copy has begun).
#include "child.h"
#include "sizetag_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using sizetag_test::as_printed;

enum class Phase { counting, copying };

struct Case {
    std::string name;
    int sig;
    Phase phase;
    bool device_output = false; // /dev/null, which is never removed
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Wine turns SIGINT into the console's Ctrl-C event for the Windows
// program; SIGTERM and SIGHUP have no Windows counterpart, and wine itself
// ends the process on them.
bool applies(const Case &c)
{
    return !sizetag_test::windows_target() || c.sig == SIGINT;
}

template <typename Pred> bool wait_until(Pred done, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

class SizetagInterrupt : public testing::TestWithParam<Case>
{
};

TEST_P(SizetagInterrupt, RemovesPartialOutput)
{
    const Case &c = GetParam();
    if (!applies(c))
        GTEST_SKIP() << "no such signal for the Windows program";
    kit_test::ScratchDir scratch("sizetag-int");
    fs::path in = scratch / "in.bin";
    std::string out = c.device_output ? "/dev/null" : (scratch / "out.bin").string();
    if (!c.device_output)
        kit_test::write_file(out, "old image");

    // Read and write ends held open by us, so the tool never sees the end.
    Fd fifo{-1};
    if (c.phase == Phase::counting) {
        ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
        fifo.fd = open(in.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifo.fd, 0);
        ASSERT_EQ(write(fifo.fd, "some bytes", 10), 10);
    } else {
        sizetag_test::make_sparse_file(in, std::uint64_t{64} << 20);
    }

    kit_test::Child tool(sizetag_test::sizetag_command({in.string(), out}));
    // The tool reads its input only once the output is open and guarded.
    bool started = c.phase == Phase::counting
                       ? wait_until(
                             [&] {
                                 int unread = -1;
                                 return ioctl(fifo.fd, FIONREAD, &unread) == 0 && unread == 0;
                             },
                             60)
                       : wait_until(
                             [&] {
                                 std::error_code ec;
                                 return fs::file_size(out, ec) >= 8192 && !ec;
                             },
                             120);
    ASSERT_TRUE(started) << "the tool never got to its " << c.name;
    tool.signal(c.sig);
    int status = tool.wait_exit(60);

    EXPECT_EQ(status, 1);
    if (c.device_output) {
        EXPECT_EQ(tool.output(), as_printed("Interrupted!\n"));
        EXPECT_TRUE(fs::exists("/dev/null"));
    } else {
        EXPECT_EQ(tool.output(), as_printed("Interrupted, " + out + " removed!\n"));
        EXPECT_FALSE(fs::exists(out)) << "a partial image was left behind";
    }
    EXPECT_TRUE(fs::exists(in));
}

INSTANTIATE_TEST_SUITE_P(Signals, SizetagInterrupt,
                         testing::Values(Case{"sigint_while_counting", SIGINT, Phase::counting},
                                         Case{"sigterm_while_counting", SIGTERM, Phase::counting},
                                         Case{"sighup_while_counting", SIGHUP, Phase::counting},
                                         Case{"sigint_while_copying", SIGINT, Phase::copying},
                                         Case{"sigterm_while_copying", SIGTERM, Phase::copying},
                                         Case{"sighup_while_copying", SIGHUP, Phase::copying},
                                         Case{"sigint_device_output", SIGINT, Phase::counting,
                                              true}),
                         [](const testing::TestParamInfo<Case> &row) { return row.param.name; });

// Whether process pid waits in an open of a file, by what the kernel says it
// is doing (the first field of /proc/PID/syscall is the call's number).
bool waits_in_open(int pid)
{
    std::string call = kit_test::read_file("/proc/" + std::to_string(pid) + "/syscall");
    return call.rfind(std::to_string(SYS_openat) + " ", 0) == 0 ||
           call.rfind(std::to_string(SYS_open) + " ", 0) == 0;
}

// An output FIFO that nobody reads keeps the open waiting: an interrupt then
// ends the run with status 1, the FIFO (not the tool's) is left as it is and
// no file is made.
TEST(SizetagOutputOpen, AnInterruptWhileItWaitsEndsTheRun)
{
    if (sizetag_test::windows_target())
        GTEST_SKIP() << "a POSIX FIFO";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        kit_test::ScratchDir scratch("sizetag-fifo");
        kit_test::write_file(scratch / "in.bin", "payload");
        fs::path out = scratch / "out.fifo";
        ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
        const sizetag_test::Tree before = sizetag_test::snapshot(scratch.path);

        kit_test::Child tool(
            sizetag_test::sizetag_command({(scratch / "in.bin").string(), out.string()}));
        ASSERT_TRUE(wait_until([&] { return waits_in_open(tool.pid()); }, 60));
        tool.signal(sig);

        EXPECT_EQ(tool.wait_exit(20), 1);
        EXPECT_EQ(tool.output(), "Interrupted!\n");
        EXPECT_EQ(sizetag_test::tree_differences(before, sizetag_test::snapshot(scratch.path)),
                  "");
    }
}

// A file-size limit makes the write fail like a full disk: reported, and
// the partial output removed, rather than the tool killed by SIGXFSZ.
TEST(SizetagFileSizeLimit, IsAWriteError)
{
    if (sizetag_test::windows_target())
        GTEST_SKIP() << "a Linux resource limit";
    kit_test::ScratchDir scratch("sizetag-fsize");
    kit_test::write_file(scratch / "in.bin", std::string(1 << 20, 'x'));
    std::vector<std::string> argv = {"prlimit", "--fsize=65536", "--"};
    for (auto &word : sizetag_test::sizetag_command({"in.bin", "out.bin"}))
        argv.push_back(word);
    kit_test::ProcessOptions opts;
    opts.cwd = scratch.path;

    auto result = kit_test::run_process(argv, opts);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Error writing out.bin!\n");
    EXPECT_FALSE(fs::exists(scratch / "out.bin"));
}

} // namespace
