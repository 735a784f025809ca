#include "os_layer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double seconds_for(unsigned sec, unsigned usec)
{
    auto start = std::chrono::steady_clock::now();
    osl_sleep(sec, usec);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A scratch directory removed at the end of the test.
struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "osl-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { fs::remove_all(path); }
};

// Writes text to path in one step, so that a poller never sees a half-written file.
void publish(const fs::path &path, const std::string &text)
{
    fs::path tmp = path.string() + ".tmp";
    std::ofstream(tmp) << text << "\n";
    fs::rename(tmp, path);
}

} // namespace

TEST(OsLayer, SleepHonoursBothParts)
{
    EXPECT_LT(seconds_for(0, 0), 0.05);
    EXPECT_GE(seconds_for(0, 200000), 0.2);
    EXPECT_GE(seconds_for(1, 0), 1.0);
}

TEST(OsLayer, GetTimeMatchesSystemClock)
{
    osl_time t{-1, -1};
    ASSERT_EQ(osl_get_time(&t), 0);
    EXPECT_GE(t.usec, 0);
    EXPECT_LT(t.usec, 1000000);
    EXPECT_LE(std::abs(static_cast<long>(time(nullptr)) - t.sec), 1);
}

TEST(OsLayer, AbsPathKeepsAbsoluteAndJoinsRelative)
{
    char *same = osl_abs_path("/etc/../tmp");
    ASSERT_NE(same, nullptr);
    EXPECT_STREQ(same, "/etc/../tmp");
    free(same);

    char *joined = osl_abs_path("../x/./y");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined), fs::current_path().string() + "/../x/./y");
    free(joined);
}

TEST(OsLayer, AbsPathGrowsItsBufferForDeepDirectories)
{
    ScratchDir scratch;
    fs::path deep = scratch.path;
    for (int i = 0; i < 14; ++i)
        deep /= std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 512u);

    auto old = fs::current_path();
    fs::current_path(deep);
    char *joined = osl_abs_path("leaf");
    fs::current_path(old);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined), deep.string() + "/leaf");
    free(joined);
}

TEST(OsLayer, GetRandomFillsTheBuffer)
{
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(osl_get_random(a, sizeof a), 0);
    ASSERT_EQ(osl_get_random(b, sizeof b), 0);
    EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
}

TEST(OsLayer, EnvironmentWrappers)
{
    ASSERT_EQ(osl_setenv("OSL_TEST_VAR", "one", 1), 0);
    ASSERT_EQ(osl_setenv("OSL_TEST_VAR", "two", 0), 0);
    EXPECT_STREQ(getenv("OSL_TEST_VAR"), "one");
    ASSERT_EQ(osl_unsetenv("OSL_TEST_VAR"), 0);
    EXPECT_EQ(getenv("OSL_TEST_VAR"), nullptr);
    EXPECT_EQ(osl_setenv("BAD=NAME", "x", 1), -1);
}

// Runs osl_daemonize in a child so that the test process keeps its terminal;
// the pid file must name the background process, not the child that asked.
TEST(OsLayer, DaemonizeWritesTheBackgroundPid)
{
    ScratchDir scratch;
    fs::path pid_file = scratch.path / "bg.pid";
    fs::path done = scratch.path / "done";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (osl_daemonize(pid_file.c_str()) != 0)
            _exit(1);
        publish(done, std::to_string(getpid()));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);

    for (int i = 0; i < 200 && !fs::exists(done); ++i)
        usleep(10000);
    ASSERT_TRUE(fs::exists(done));
    std::ifstream pid_in(pid_file), done_in(done);
    std::string pid_text((std::istreambuf_iterator<char>(pid_in)), {});
    std::string bg_pid;
    done_in >> bg_pid;
    EXPECT_EQ(pid_text, bg_pid + "\n");
    EXPECT_NE(bg_pid, std::to_string(child));

    osl_daemonize_end(pid_file.c_str());
    EXPECT_FALSE(fs::exists(pid_file));
    osl_daemonize_end(nullptr);
}

// A pid file that cannot be made fails before any background process
// starts; one whose write fails (a file-size limit of 0 stands for a full
// file system) fails in the background process, and the calling one ends
// with 255 once that process has ended, leaving no file.
TEST(OsLayer, DaemonizeFailsWhenThePidFileCannotBeWritten)
{
    struct Case {
        const char *what;
        bool in_missing_folder;
        int caller_status; // the calling process's, after it published rc or not
        const char *published_by; // "caller" or "background"
    } cases[] = {
        {"missing folder", true, 0, "caller"},
        {"write fails", false, 255, "background"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir scratch;
        fs::path files = scratch.path / "files";
        fs::create_directory(files);
        fs::path pid_file = k.in_missing_folder ? files / "none" / "x.pid" : files / "x.pid";
        fs::path done = scratch.path / "done";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pid_t caller = getpid();
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            if (!k.in_missing_folder) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit none = old;
                none.rlim_cur = 0;
                setrlimit(RLIMIT_FSIZE, &none);
            }
            int rc = osl_daemonize(pid_file.c_str());
            setrlimit(RLIMIT_FSIZE, &old);
            publish(done, std::to_string(rc) + (getpid() == caller ? " caller" : " background"));
            _exit(0);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), k.caller_status);
        std::ifstream in(done);
        std::string rc, who;
        in >> rc >> who;
        EXPECT_EQ(rc, "-1");
        EXPECT_EQ(who, k.published_by);
        EXPECT_TRUE(fs::is_empty(files));
    }
}
