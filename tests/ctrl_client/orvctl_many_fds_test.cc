// orvctl started with more than a thousand open descriptors inherited from
// its parent, so that its own socket gets a number beyond what an fd_set
// holds, still hears the daemon (orvd-sim) answer.
#include "orvctl_runner.h"
#include "orvd_sim.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kit_test;

namespace
{

constexpr int crowd = 1100;              // descriptors 3 .. 1102
constexpr rlim_t open_limit = 2 * crowd; // room for the crowd and the program's own

// orvctl (with args) started with the descriptors 3 to crowd + 2 open on
// /dev/null and the open-file limit raised to hold them, as a process that
// inherited them would be; its output and error output go to out_path.
class CrowdedOrvctl
{
  public:
    CrowdedOrvctl(const std::filesystem::path &out_path, const std::vector<std::string> &args)
        : out_path_(out_path)
    {
        std::vector<std::string> argv = {kit_bin("orvctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        argv = program_argv(argv);
        std::vector<char *> c_argv;
        for (auto &a : argv)
            c_argv.push_back(a.data());
        c_argv.push_back(nullptr);
        int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (null_fd < 0 || out_fd < 0)
            throw std::runtime_error("cannot open /dev/null or " + out_path.string());

        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            rlimit lim{};
            getrlimit(RLIMIT_NOFILE, &lim);
            if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < open_limit) {
                lim.rlim_cur = open_limit;
                if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                    _exit(126);
            }
            if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0)
                _exit(126);
            for (int fd = 3; fd < 3 + crowd; ++fd)
                if (dup2(0, fd) < 0)
                    _exit(126);
            execv(c_argv[0], c_argv.data());
            _exit(127);
        }
        close(null_fd);
        close(out_fd);
        if (pid_ < 0)
            throw std::runtime_error("fork");
    }
    ~CrowdedOrvctl()
    {
        if (status_ < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    CrowdedOrvctl(const CrowdedOrvctl &) = delete;
    CrowdedOrvctl &operator=(const CrowdedOrvctl &) = delete;

    int pid() const { return pid_; }
    std::string output() const { return read_file(out_path_); }

    // The exit status (128 + signal when killed), or -1 after timeout_s.
    int wait_exit(double timeout_s = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        while (status_ < 0 && std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

  private:
    std::filesystem::path out_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The highest descriptor number among the process's sockets, or -1.
int highest_socket(int pid)
{
    int highest = -1;
    std::error_code ec;
    for (const auto &ent :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(ent.path(), link_ec).string();
        if (!link_ec && target.rfind("socket:", 0) == 0)
            highest = std::max(highest, std::stoi(ent.path().filename().string()));
    }
    return highest;
}

class OrvctlManyFds : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-fds"};
    std::string sockdir = (dir / "orvd").string();
    OrvdSim sim{dir / "orvd"};

    void SetUp() override
    {
        rlimit lim{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < open_limit)
            GTEST_SKIP() << "the hard open-file limit " << lim.rlim_max << " is below "
                         << open_limit;
    }
};

TEST_F(OrvctlManyFds, OneShotPingIsAnswered)
{
    CrowdedOrvctl run(dir / "out", {"-p", sockdir, "-i", "wlan0", "ping"});
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.output(), "PONG\n");
    EXPECT_TRUE(sim.received("wlan0", "PING"));
    EXPECT_TRUE(own_socket_files(run.pid()).empty());
}

// The monitor's quiet-time PING is answered, so it goes on to a second one,
// and the daemon's terminating event still reaches it between two waits.
TEST_F(OrvctlManyFds, ActionModePingIsAnsweredAndEventsArrive)
{
    CrowdedOrvctl mon(dir / "out", {"-p", sockdir, "-i", "wlan0", "-a", "/bin/true"});
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    EXPECT_GE(highest_socket(mon.pid()), 3 + crowd) << "orvctl's socket is not above the crowd";
    ASSERT_TRUE(sim.received("wlan0", "PING", 30, 2));
    ASSERT_EQ(sim.steer("quit"), "ok quit");
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_EQ(mon.output(), "orvd is terminating - stop monitoring\n");
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

} // namespace
