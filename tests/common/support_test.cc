// The process runner is what every end-to-end test stands on, so it gets its own checks.
#include "process.h"

#include <gtest/gtest.h>

using namespace kit_test;

TEST(ProcessRunner, CapturesBothStreamsAndStatus)
{
    auto r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
}

TEST(ProcessRunner, FeedsInputAndEnvironment)
{
    std::string big(200000, 'x');
    auto r = run_process({"sh", "-c", "wc -c; echo \"$KIT_T\"; echo \"${HOME-unset}\""},
                         {.input = big, .env = {"KIT_T=v"}, .unset = {"HOME"}});
    EXPECT_EQ(r.out, "200000\nv\nunset\n");
}

TEST(ProcessRunner, KillsOnTimeoutAndReportsSignal)
{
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
    auto r = run_process({"true"}, {.input = std::string(1 << 20, 'x')});
    EXPECT_EQ(r.status, 0);
    // The child's own SIGPIPE disposition is back to the default.
    // With SIGPIPE ignored, yes would report "Broken pipe" instead of dying quietly.
    auto s = run_process({"sh", "-c", "yes | head -c 1 >/dev/null"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
}
