// How orvctl ends on a signal in each mode, SIGHUP (the terminal went away)
// included, that it removes no pid file it did not write, and that a stray
// SIGALRM ends no mode.
#include "child.h"
#include "orvctl_runner.h"
#include "orvd_sim.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace kit_test;

namespace
{

class OrvctlEnds : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-ends"};
    std::string sockdir = (dir / "orvd").string();
    OrvdSim sim{dir / "orvd"};

    std::vector<std::string> orvctl(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {kit_bin("orvctl"), "-p", sockdir, "-i", "wlan0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

TEST_F(OrvctlEnds, HangUpOfTheShellSavesTheHistoryWithoutSecrets)
{
    auto home = dir / "home";
    std::filesystem::create_directory(home);
    Child shell(orvctl({}),
                ChildOptions{.env = {"HOME=" + home.string(), "TERM=dumb"}, .terminal = true});
    size_t mark = 0;
    ASSERT_TRUE(shell.wait_for("\n> ", 30, 0, &mark)) << shell.output();
    for (const char *line : {"status", "password 0 secret", "scan"}) {
        shell.write(std::string(line) + "\n");
        ASSERT_TRUE(shell.wait_for("\n> ", 30, mark, &mark)) << shell.output();
    }
    shell.write("list_n"); // half typed: not a line yet
    shell.signal(SIGHUP);
    EXPECT_EQ(shell.wait_exit(), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_FALSE(sim.has_received("wlan0", "LIST_NETWORKS"));
    EXPECT_EQ(read_file(home / ".orvctl_history"), "status\nscan\n");
    EXPECT_TRUE(own_socket_files(shell.pid()).empty());
}

TEST_F(OrvctlEnds, EndSignalOfAOneShotRunWaitingForItsReply)
{
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    int runs = 0;
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Child run(orvctl({"status"}));
        ASSERT_TRUE(sim.received("wlan0", "STATUS", 30, ++runs));
        run.signal(sig);
        EXPECT_EQ(run.wait_exit(), 0);
        EXPECT_EQ(run.output(), "");
        EXPECT_TRUE(own_socket_files(run.pid()).empty());
    }
}

TEST_F(OrvctlEnds, HangUpOfAMonitorDetachesAndRemovesItsFiles)
{
    Child mon(orvctl({"-a", "/bin/true"}));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    mon.signal(SIGHUP);
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

// A second monitor started by mistake on the same pid file, whose ATTACH is
// refused, leaves the running monitor's pid file alone; the running one
// removes it when it ends.
TEST_F(OrvctlEnds, OnlyTheProcessThatWroteThePidFileRemovesIt)
{
    auto pidfile = (dir / "monitor.pid").string();
    OrvctlRun first = run_orvctl(
        {"-B", "-P", pidfile, "-a", "/bin/true", "-p", sockdir, "-i", "wlan0"}, {}, false);
    ASSERT_EQ(first.status, 0);
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    std::string pid_text;
    for (int i = 0; i < 3000 && pid_text.empty(); ++i) {
        pid_text = read_file(pidfile);
        usleep(10000);
    }
    ASSERT_FALSE(pid_text.empty());

    ASSERT_EQ(sim.steer("attach-reply FAIL\\n"), "ok attach-reply");
    OrvctlRun second =
        run_orvctl({"-B", "-P", pidfile, "-a", "/bin/true", "-p", sockdir, "-i", "wlan0"});
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(read_file(pidfile), pid_text);

    int running = std::stoi(pid_text);
    kill(running, SIGHUP);
    ASSERT_TRUE(wait_gone(running, 30000));
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_FALSE(std::filesystem::exists(pidfile));
    EXPECT_TRUE(own_socket_files(first.pid).empty());
}

// A file-size limit of 0 with SIGXFSZ ignored, as a full file system: every
// write to a file fails, while pipes still carry output.
struct NoFileWrites {
    rlimit old{};
    struct sigaction old_xfsz{};
    NoFileWrites()
    {
        getrlimit(RLIMIT_FSIZE, &old);
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_xfsz);
        rlimit none = old;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileWrites()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        sigaction(SIGXFSZ, &old_xfsz, nullptr);
    }
};

// A pid file that cannot be made or written: the foreground process says so
// and ends with 255 only once the monitor has detached and ended, and no file
// of it is left.
TEST_F(OrvctlEnds, APidFileThatCannotBeWrittenEndsTheMonitor)
{
    std::filesystem::create_directory(dir / "run");
    struct Case {
        const char *what;
        std::filesystem::path pidfile;
        bool no_file_writes;
        const char *said;
    } cases[] = {
        {"in a missing folder", dir / "none" / "monitor.pid", false, "Cannot make pid file"},
        {"whose write fails", dir / "run" / "monitor.pid", true, "Cannot write pid file"},
    };
    int detached = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        OrvctlRun run;
        {
            std::optional<NoFileWrites> limit;
            if (k.no_file_writes)
                limit.emplace();
            run = run_orvctl({"-B", "-P", k.pidfile.string(), "-a", "/bin/true", "-p", sockdir,
                              "-i", "wlan0"});
        }
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.err.find(k.said), std::string::npos) << run.err;
        EXPECT_TRUE(sim.received("wlan0", "DETACH", 30, ++detached));
        EXPECT_EQ(sim.steer("clients"), "ok clients wlan0=0");
        EXPECT_TRUE(std::filesystem::is_empty(dir / "run"));
    }
}

// A signal while a command of the shell waits for its reply ends the shell
// once the reply is in, without a word about the command.
TEST_F(OrvctlEnds, TerminateDuringAShellCommandWaitsForItsReply)
{
    Child shell(orvctl({}),
                ChildOptions{.env = {"HOME=" + dir.path.string(), "TERM=dumb"}, .terminal = true});
    size_t mark = 0;
    ASSERT_TRUE(shell.wait_for("\n> ", 30, 0, &mark)) << shell.output();
    ASSERT_EQ(sim.steer("delay 500"), "ok delay");
    shell.write("status\n");
    ASSERT_TRUE(sim.received("wlan0", "STATUS"));
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0);
    EXPECT_NE(shell.output().find("link_state=INACTIVE"), std::string::npos) << shell.output();
    EXPECT_EQ(shell.output().find("timed out"), std::string::npos) << shell.output();
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(shell.pid()).empty());
}

// A stray SIGALRM, in each mode while it waits: the mode goes on as if none
// had come, and its later end is the usual one.
TEST_F(OrvctlEnds, AlarmLeavesTheShellRunning)
{
    Child shell(orvctl({}),
                ChildOptions{.env = {"HOME=" + dir.path.string(), "TERM=dumb"}, .terminal = true});
    size_t mark = 0;
    ASSERT_TRUE(shell.wait_for("\n> ", 30, 0, &mark)) << shell.output();
    shell.signal(SIGALRM);
    shell.write("status\n");
    ASSERT_TRUE(shell.wait_for("link_state=INACTIVE", 30, mark, &mark)) << shell.output();
    ASSERT_TRUE(shell.wait_for("\n> ", 30, mark, &mark)) << shell.output();
    // Once more while a command waits for its reply.
    ASSERT_EQ(sim.steer("delay 500"), "ok delay");
    shell.write("scan\n");
    ASSERT_TRUE(sim.received("wlan0", "SCAN"));
    shell.signal(SIGALRM);
    ASSERT_TRUE(shell.wait_for("\n> ", 30, mark, &mark)) << shell.output();
    EXPECT_EQ(shell.output().find("timed out"), std::string::npos) << shell.output();
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait_exit(), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(shell.pid()).empty());
}

TEST_F(OrvctlEnds, AlarmLeavesAOneShotRunWaitingForItsReply)
{
    ASSERT_EQ(sim.steer("delay 1000"), "ok delay");
    Child run(orvctl({"status"}));
    ASSERT_TRUE(sim.received("wlan0", "STATUS"));
    run.signal(SIGALRM);
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_NE(run.output().find("link_state=INACTIVE"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("timed out"), std::string::npos) << run.output();
    EXPECT_TRUE(own_socket_files(run.pid()).empty());
}

TEST_F(OrvctlEnds, AlarmLeavesAMonitorRunningItsActions)
{
    auto script = dir / "action.sh";
    auto log = dir / "actions";
    write_file(script, "#!/bin/sh\necho \"$1 $2\" >> " + log.string() + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Child mon(orvctl({"-a", script.string()}));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    mon.signal(SIGALRM);
    // An event after the alarm still runs the action.
    ASSERT_EQ(sim.steer("event CTRL-EVENT-CONNECTED - up [id=0 id_str=]"), "ok event");
    std::string ran;
    for (int i = 0; i < 3000 && ran.empty(); ++i) {
        ran = read_file(log);
        usleep(10000);
    }
    EXPECT_EQ(ran, "wlan0 CONNECTED\n");
    mon.signal(SIGHUP);
    EXPECT_EQ(mon.wait_exit(), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

// `interface NAME` replaces the connection: a signal that comes then ends
// the new one (DETACH there, its socket file removed), not the closed one.
TEST_F(OrvctlEnds, TerminateAfterInterfaceSwitchEndsTheNewConnection)
{
    OrvdSim two(dir / "two", {"wlan0", "wlan1"});
    ASSERT_EQ(two.steer("attach-unanswered"), "ok attach-unanswered");
    Child run(
        {kit_bin("orvctl"), "-p", (dir / "two").string(), "-i", "wlan0", "interface", "wlan1"});
    ASSERT_TRUE(two.received("wlan1", "ATTACH"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_TRUE(two.received("wlan1", "DETACH"));
    EXPECT_TRUE(own_socket_files(run.pid()).empty());
}

// A daemon that stops answering but floods events, and an input that never
// runs dry: SIGTERM still ends orvctl, within the request under way (2 s)
// and a second, with its socket file removed.
constexpr double end_limit_s = 3;

TEST_F(OrvctlEnds, TerminateEndsAMonitorWhoseDaemonIsSilentAndFloods)
{
    Child mon(orvctl({"-a", "/bin/true"}));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    ASSERT_EQ(sim.steer("flood CTRL-EVENT-NOTE flood"), "ok flood");
    usleep(300000); // the monitor is busy with the flood: never two quiet seconds
    mon.signal(SIGTERM);
    EXPECT_EQ(mon.wait_exit(end_limit_s), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(mon.pid()).empty());
}

TEST_F(OrvctlEnds, TerminateEndsTheShellAfterTabWhileTheDaemonIsSilentAndFloods)
{
    Child shell(orvctl({}),
                ChildOptions{.env = {"HOME=" + dir.path.string(), "TERM=dumb"}, .terminal = true});
    ASSERT_TRUE(shell.wait_for("\n> ", 30)) << shell.output();
    ASSERT_EQ(sim.steer("flood CTRL-EVENT-NOTE flood"), "ok flood");
    shell.write("select_network ");
    ASSERT_EQ(sim.steer("silent"), "ok silent");
    shell.write("\t");
    ASSERT_TRUE(sim.received("wlan0", "LIST_NETWORKS")) << shell.output();
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait_exit(end_limit_s), 0);
    EXPECT_TRUE(own_socket_files(shell.pid()).empty());
}

TEST_F(OrvctlEnds, TerminateEndsTheShellWhoseInputNeverRunsDry)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    Child yes({"/usr/bin/yes", "ping"}, ChildOptions{.out_fd = pipe_fds[1]});
    Child shell(orvctl({}), ChildOptions{.env = {"HOME=" + dir.path.string()},
                                         .in_fd = pipe_fds[0],
                                         .out_fd = null_fd});
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(null_fd);
    ASSERT_TRUE(sim.received("wlan0", "PING", 30, 20));
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait_exit(end_limit_s), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_TRUE(own_socket_files(shell.pid()).empty());
}

} // namespace
