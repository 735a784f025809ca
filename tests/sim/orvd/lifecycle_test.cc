// Start-up and end: sockets bound before "ready", every socket file removed
// at every clean end, stale files replaced, live daemons and bad options
// refused.
#include "sim_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvd_sim_test
{
namespace
{

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST_F(OrvdSimTest, EverySocketIsBoundBeforeReady)
{
    std::string global = (dir / "global").string();
    start({"-i", "wlan0", "-i", "eth1", "-g", global});
    for (const auto &p : {sock("wlan0"), sock("eth1"), global})
        EXPECT_TRUE(fs::is_socket(p)) << p;
    auto c = client("eth1");
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

struct EndingCase {
    const char *name;
    int signal;          // 0: end by the TERMINATE command
    const char *goodbye; // the event attached clients get
};

class OrvdSimEnding : public OrvdSimTest, public ::testing::WithParamInterface<EndingCase>
{
};

TEST_P(OrvdSimEnding, RemovesEverySocketFileAndTellsAttachedClients)
{
    const EndingCase &k = GetParam();
    std::string global = (dir / "global").string();
    start({"-i", "wlan0", "-i", "wlan1", "-g", global});
    auto a = client("wlan0"), g = client(global), quiet = client("wlan1");
    ASSERT_EQ(ask(*a, "ATTACH"), "OK\n");
    ASSERT_EQ(ask(*g, "ATTACH"), "OK\n");

    if (k.signal != 0) {
        EXPECT_EQ(sim.stop(k.signal), 0);
    } else {
        EXPECT_EQ(ask(*quiet, "TERMINATE"), "OK\n");
        EXPECT_EQ(sim.wait_exit(), 0);
    }
    EXPECT_EQ(receive(*a).value_or(""), k.goodbye);
    EXPECT_EQ(receive(*g).value_or(""), k.goodbye);
    // Each attached client hears it once, the unattached one not at all.
    EXPECT_FALSE(receive(*a, milliseconds(100)).has_value());
    EXPECT_FALSE(receive(*quiet, milliseconds(100)).has_value());

    EXPECT_FALSE(fs::exists(global));
    // The daemon made the socket directory, so it removed it too.
    EXPECT_FALSE(fs::exists(run_dir()));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OrvdSimEnding,
    ::testing::Values(
        EndingCase{"sigterm", SIGTERM, "<2>CTRL-EVENT-TERMINATING - signal 15 received"},
        EndingCase{"sigint", SIGINT, "<2>CTRL-EVENT-TERMINATING - signal 2 received"},
        EndingCase{"terminate", 0, "<2>CTRL-EVENT-TERMINATING - terminate requested"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST_F(OrvdSimTest, EndOfStandardInputEndsItWithMinusQ)
{
    fs::create_directory(run_dir());
    start();
    sim.child().close_input();
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(sock("wlan0")));
    // A directory that was there before stays.
    EXPECT_TRUE(fs::is_directory(run_dir()));
}

TEST_F(OrvdSimTest, WithoutMinusQItOutlivesItsStandardInput)
{
    // stdin at its end at once, as when started in the background.
    fs::create_directory(run_dir());
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    std::optional<kit_test::Child> daemon;
    ASSERT_NO_THROW(daemon.emplace(
        std::vector<std::string>{kit_test::kit_bin("orvd-sim"), "-p", run_dir(), "-i", "wlan0"},
        kit_test::ChildOptions{.in_fd = null, .out_fd = null, .err_fd = STDERR_FILENO}));
    close(null);
    // It is serving once its socket answers.
    bool answered = false;
    for (int i = 0; i < 500 && !answered; ++i) {
        TestClient c;
        std::string own = (dir / ("probe" + std::to_string(i))).string();
        if (fs::is_socket(sock("wlan0")) && open_client(c, own, sock("wlan0")))
            answered = request(c, "PING", milliseconds(2000)).value_or("") == "PONG\n";
        if (!answered)
            usleep(20000);
    }
    ASSERT_TRUE(answered);
    auto c = client();
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(10), 0);
    EXPECT_FALSE(fs::exists(sock("wlan0")));
}

// A field of /proc/PID/FILE ("VmRSS:", "rchar:") as a number, -1 if missing.
long proc_field(int pid, const char *file, std::string_view name)
{
    std::string text = kit_test::read_file("/proc/" + std::to_string(pid) + "/" + file);
    size_t at = text.find(std::string("\n") + std::string(name));
    if (at == std::string::npos && text.starts_with(name))
        at = 0;
    else if (at != std::string::npos)
        at++;
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size());
}

// Standard input that never ends a line and is always ready to read: the
// line is refused once, memory stays put, the sockets are served, and SIGTERM
// still ends it.
TEST_F(OrvdSimTest, EndlessInputTakesNoMemoryAndSigtermEndsIt)
{
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    // Under the address sanitizer, freed blocks held back in its quarantine
    // would read as growth.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string no_quarantine = "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                (asan ? ":" : "") + "quarantine_size_mb=0";
    std::optional<kit_test::Child> daemon;
    ASSERT_NO_THROW(daemon.emplace(
        std::vector<std::string>{kit_test::kit_bin("orvd-sim"), "-p", run_dir(), "-i", "wlan0"},
        kit_test::ChildOptions{.env = {no_quarantine}, .in_fd = zero}));
    close(zero);
    ASSERT_TRUE(daemon->wait_for("ready\n")) << daemon->output();
    ASSERT_TRUE(daemon->wait_for("error steering: line longer than 32768 bytes, not run\n"))
        << daemon->output();

    auto c = client();
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
    const int pid = daemon->pid();
    long read_before = proc_field(pid, "io", "rchar:");
    long rss_before = proc_field(pid, "status", "VmRSS:");
    // Some hundred megabytes of one line, at whatever pace it reads.
    for (int i = 0; i < 100 && proc_field(pid, "io", "rchar:") - read_before < 200L << 20; ++i)
        usleep(50000);
    long read_after = proc_field(pid, "io", "rchar:");
    long rss_after = proc_field(pid, "status", "VmRSS:");
    ASSERT_GT(rss_before, 0);
    EXPECT_GT(read_after - read_before, 10L << 20) << "it hardly read";
    EXPECT_LT(rss_after - rss_before, 4096)
        << "kB more after " << (read_after - read_before) << " bytes read";
    daemon->drain(0.2);
    size_t refusals = 0;
    for (size_t at = 0; (at = daemon->output().find("error steering", at)) != std::string::npos;
         ++at)
        refusals++;
    EXPECT_EQ(refusals, 1u) << "the endless line is refused once";

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(3), 0);
    EXPECT_FALSE(fs::exists(sock("wlan0")));
}

TEST_F(OrvdSimTest, OverlongSteeringLineIsRefusedAndTheNextOneRuns)
{
    start();
    sim.child().write(std::string(40000, 'x') + "\nclients\n");
    EXPECT_EQ(sim.next_line("error"), "error steering: line longer than 32768 bytes, not run");
    EXPECT_EQ(sim.next_line("ok"), "ok clients wlan0=0");
    // A line up to the limit runs: an event of a whole escaped datagram.
    std::string big = "event-to wlan0 ";
    while (big.size() + 4 <= 32768)
        big += "\\x41";
    EXPECT_EQ(sim.steer(big), "ok event-to");
}

TEST_F(OrvdSimTest, StaleSocketFileIsReplaced)
{
    fs::create_directory(run_dir());
    {
        // A socket file whose owner is gone.
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string p = sock("wlan0");
        std::copy(p.begin(), p.end(), a.sun_path);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        close(fd);
    }
    ASSERT_TRUE(fs::is_socket(sock("wlan0")));
    start();
    auto c = client();
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, LiveDaemonIsNotTakenOver)
{
    start();
    auto out = kit_test::run_process(
        {kit_test::kit_bin("orvd-sim"), "-q", "-p", run_dir(), "-i", "wlan0"});
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("Address already in use"), std::string::npos) << out.err;
    EXPECT_EQ(out.out.find("ready"), std::string::npos);
    // The first daemon still serves its socket.
    auto c = client();
    EXPECT_EQ(ask(*c, "PING"), "PONG\n");
}

TEST_F(OrvdSimTest, OtherFileInTheWayIsLeftAlone)
{
    fs::create_directory(run_dir());
    kit_test::write_file(sock("wlan0"), "not a socket");
    auto out = kit_test::run_process(
        {kit_test::kit_bin("orvd-sim"), "-q", "-p", run_dir(), "-i", "wlan1", "-i", "wlan0"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(kit_test::read_file(sock("wlan0")), "not a socket");
    // The socket already bound for wlan1 was taken back.
    EXPECT_FALSE(fs::exists(sock("wlan1")));
}

TEST_F(OrvdSimTest, BadCommandLinesAreRefused)
{
    std::string bin = kit_test::kit_bin("orvd-sim");
    std::string p = run_dir();
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{bin, "-p", p}, 2},                      // nothing to serve
        {{bin, "-p", p, "-i", "wlan0", "-x"}, 2}, // unknown option
        {{bin, "-p", p, "-i", "wlan0", "extra"}, 2},
        {{bin, "-p", p, "-g", p + "-g", "-c", p + ".conf"},
         2}, // -c for no interface                      // stray argument
        {{bin, "-p", p, "-i", "../up"}, 1},                               // not an interface name
        {{bin, "-p", p, "-i", "wlan0", "-i", "wlan0"}, 1},                // twice the same
        {{bin, "-p", p + "/" + std::string(120, 'd'), "-i", "wlan0"}, 1}, // path too long
    };
    for (const auto &k : cases) {
        // -q: should it start after all, the closed standard input ends it.
        std::vector<std::string> args = k.args;
        args.insert(args.begin() + 1, "-q");
        auto r = kit_test::run_process(args, {.timeout_seconds = 20});
        EXPECT_EQ(r.status, k.status) << k.args.back() << "\n" << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out.find("ready"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(p));
    auto help = kit_test::run_process({bin, "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: orvd-sim"), std::string::npos);
}

} // namespace
} // namespace orvd_sim_test
