// The process runner is what every end-to-end test stands on, so it gets its own checks.
#include "child.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace kit_test;

TEST(ProcessRunner, CapturesBothStreamsAndStatus)
{
    // printf adds no newline, so the exact match shows nothing is added to either stream, and exit
    // 3 arrives as status 3.
    auto r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
}

TEST(ProcessRunner, FeedsInputAndEnvironment)
{
    // 200000 bytes exceeds a typical pipe buffer; wc -c must still count every byte.
    std::string big(200000, 'x');
    // ${HOME-unset} prints "unset" only when HOME is absent altogether, not merely empty.
    auto r = run_process({"sh", "-c", "wc -c; echo \"$KIT_T\"; echo \"${HOME-unset}\""},
                         {.input = big, .env = {"KIT_T=v"}, .unset = {"HOME"}});
    EXPECT_EQ(r.out, "200000\nv\nunset\n");
}

TEST(ProcessRunner, KillsOnTimeoutAndReportsSignal)
{
    // A 0.2 s limit against a 5 s sleep; 128 + 9 is the status for SIGKILL.
    auto r = run_process({"sleep", "5"}, {.timeout_seconds = 0.2});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + 9);
}

TEST(ProcessRunner, RunsInTheGivenDirectory)
{
    ScratchDir dir;
    auto r = run_process({"pwd"}, {.cwd = dir.path});
    EXPECT_EQ(r.out, dir.path.string() + "\n");
}

TEST(ProcessRunner, SurvivesAChildThatIgnoresItsInput)
{
    // true never reads, so its 1 MiB of input meets a closed pipe; run_process must still return
    // the exit status.
    auto r = run_process({"true"}, {.input = std::string(1 << 20, 'x')});
    EXPECT_EQ(r.status, 0);
    // The child's own SIGPIPE disposition is back to the default.
    // With SIGPIPE ignored, yes would report "Broken pipe" instead of dying quietly.
    auto s = run_process({"sh", "-c", "yes | head -c 1 >/dev/null"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
}

// Sets environment variables for one test and puts the old values back.
struct EnvOverride {
    // Each name with the value it had before, nullopt meaning it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string &name, const char *value)
    {
        const char *old = getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        // A null value unsets the name rather than setting it empty.
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~EnvOverride()
    {
        // Reverse order, so a name set twice ends at the value saved first, which is its original
        // one.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
    }
};

TEST(ProgramArgv, RunnerGoesInFrontOfTheKitsProgramsOnly)
{
    using Argv = std::vector<std::string>;
    EnvOverride env;
    env.set("KIT_BIN_DIR", "/kit/bin/");
    env.set("KIT_RUNNER", "/usr/bin/emu");
    struct Case {
        Argv argv, started;
    };
    // The runner goes in front only when argv[0] names a file directly in KIT_BIN_DIR, even when
    // reached through . or ..; a subdirectory, a path that only shares the prefix text, a kit path
    // given as a later argument and an empty argv are left unchanged.
    const Case cases[] = {
        {{"/kit/bin/orvctl", "-v"}, {"/usr/bin/emu", "/kit/bin/orvctl", "-v"}},
        {{"/kit/bin/./orvpsk"}, {"/usr/bin/emu", "/kit/bin/./orvpsk"}},
        {{"/kit/other/../bin/orvd-sim"}, {"/usr/bin/emu", "/kit/other/../bin/orvd-sim"}},
        {{"/kit/bin/sub/prog"}, {"/kit/bin/sub/prog"}},
        {{"/kit/binary"}, {"/kit/binary"}},
        {{"sh", "-c", "/kit/bin/orvctl"}, {"sh", "-c", "/kit/bin/orvctl"}},
        {{}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(program_argv(c.argv), c.started) << testing::PrintToString(c.argv);

    // An empty KIT_RUNNER and an absent one both mean no emulator.
    env.set("KIT_RUNNER", "");
    EXPECT_EQ(program_argv({"/kit/bin/orvctl"}), Argv{"/kit/bin/orvctl"});
    env.set("KIT_RUNNER", nullptr);
    EXPECT_EQ(program_argv({"/kit/bin/orvctl"}), Argv{"/kit/bin/orvctl"});
}

TEST(ProgramArgv, ProcessesAndChildrenStartTheKitsProgramsThroughTheRunner)
{
    ScratchDir dir("kit-runner");
    // The runner only echoes its arguments, and prog is never created, so the output can only come
    // from the runner being started with prog's path in front.
    write_file(dir / "runner", "#!/bin/sh\necho \"runner: $*\"\n");
    // owner_all includes the execute bit the script needs.
    std::filesystem::permissions(dir / "runner", std::filesystem::perms::owner_all);
    EnvOverride env;
    env.set("KIT_BIN_DIR", dir.path.c_str());
    env.set("KIT_RUNNER", (dir / "runner").c_str());
    const std::string prog = (dir / "prog").string();

    auto r = run_process({prog, "a b"});
    EXPECT_EQ(r.status, 0);
    // "a b" stays one argument, but $* joins with spaces, so it appears as a b.
    EXPECT_EQ(r.out, "runner: " + prog + " a b\n");

    // The same check through Child instead of run_process.
    Child c({prog, "c"});
    EXPECT_TRUE(c.wait_for("runner: " + prog + " c\n"));
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST(FileHelpers, WriteAndReadBackEveryByte)
{
    ScratchDir dir("filehelpers");
    std::string bytes(70000, '\0');
    // Since 7 is odd, i * 7 covers all 256 byte values, zero included, in every 256 consecutive i.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 7);
    write_file(dir / "f", bytes);
    EXPECT_EQ(read_file(dir / "f"), bytes);
    // A shorter write after a longer one checks that the old tail is cut off.
    write_file(dir / "f", "short");
    EXPECT_EQ(read_file(dir / "f"), "short");
    EXPECT_EQ(read_file(dir / "absent"), "");
}

TEST(FileHelpers, FailuresAreReportedWithThePath)
{
    ScratchDir dir("filehelpers");
    // Neither parent directory exists.
    const auto missing_dir = dir / "no" / "file";
    try {
        write_file(missing_dir, "x");
        ADD_FAILURE() << "writing into a missing directory did not throw";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(missing_dir.string()), std::string::npos) << e.what();
    }
    EXPECT_THROW(read_file(dir.path), std::runtime_error); // a directory cannot be read
    EXPECT_THROW(write_file(dir.path, "x"), std::runtime_error);
    // /dev/full fails every write; not every system has it.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THROW(write_file("/dev/full", "x"), std::runtime_error);
    }
}
