// The interactive shell on a real pseudo-terminal against orvd-sim: history
// file, line splitting, completion, events at the prompt, losing and finding
// the daemon again, and the ways out.
#include "child.h"
#include "orvctl_runner.h"
#include "orvd_sim.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kit_test;

namespace
{

size_t count_of(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

class OrvctlShell : public ::testing::Test
{
  protected:
    ScratchDir dir{"orvctl-shell"};
    std::string sockdir = (dir / "orvd").string();
    std::filesystem::path home = dir / "home";
    std::filesystem::path history = home / ".orvctl_history";
    size_t mark = 0;

    void SetUp() override { std::filesystem::create_directory(home); }

    std::unique_ptr<Child> start_shell()
    {
        auto shell = std::make_unique<Child>(
            std::vector<std::string>{kit_bin("orvctl"), "-p", sockdir, "-i", "wlan0"},
            ChildOptions{.env = {"HOME=" + home.string(), "TERM=dumb"}, .terminal = true});
        mark = 0;
        EXPECT_TRUE(shell->wait_for("Interactive mode", 30, 0, &mark)) << shell->output();
        EXPECT_TRUE(shell->wait_for("> ", 30, mark, &mark));
        return shell;
    }
    // Types a line and waits for the next prompt.
    void type(Child &shell, const std::string &line)
    {
        shell.write(line + "\n");
        ASSERT_TRUE(shell.wait_for("\n> ", 30, mark, &mark)) << shell.output();
    }
};

TEST_F(OrvctlShell, HistoryDropsRepeatsAndSecretBearingLines)
{
    OrvdSim sim(dir / "orvd");
    write_file(history, "password 0 old\nlist_networks\n");
    auto shell = start_shell();
    for (const char *line :
         {"password 1 x", "status", "status", "scan", "new_password 1 y", "\tPassphrase 1 z",
          "otp 1 123", "pin 1 4321", "set_network 0 psk \"secret phrase\"", "status", "   "})
        type(*shell, line);
    EXPECT_TRUE(sim.has_received("wlan0", "CTRL-RSP-PASSPHRASE-1:[hidden:1]"));
    shell->write("\x04"); // end of input
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_EQ(read_file(history), "list_networks\nstatus\nscan\nstatus\n   \n");
    EXPECT_TRUE(own_socket_files(shell->pid()).empty());
}

// However the secret's name meets its value: glued by "=", quoted, after a
// tab (put in with C-v, as a paste does) or a no-break space.
TEST_F(OrvctlShell, HistoryNeverKeepsASecretHoweverItIsSpelt)
{
    OrvdSim sim(dir / "orvd");
    auto shell = std::make_unique<Child>(
        std::vector<std::string>{kit_bin("orvctl"), "-p", sockdir, "-i", "wlan0"},
        // A UTF-8 locale, so that the line editor takes the no-break space's
        // bytes as text.
        ChildOptions{.env = {"HOME=" + home.string(), "TERM=dumb", "LC_ALL=C.UTF-8"},
                     .terminal = true});
    ASSERT_TRUE(shell->wait_for("Interactive mode", 30, 0, &mark)) << shell->output();
    ASSERT_TRUE(shell->wait_for("> ", 30, mark, &mark));
    type(*shell, "add_network");
    for (const char *line :
         {"set_network 0 psk=\"secret phrase\"", "set_network 0 \"psk\"=\"secret phrase\"",
          "set_network 0 psk\x16\t\"secret tab\"", "set_network 0 psk\xc2\xa0\"secret nbsp\"",
          "set_network 0\xc2\xa0password\xc2\xa0secret", "status"})
        type(*shell, line);
    // The tab and the no-break space reached the line as typed.
    EXPECT_TRUE(sim.received("wlan0", "SET_NETWORK 0 psk\\t\"secret tab\""));
    EXPECT_TRUE(sim.received("wlan0", "SET_NETWORK 0 psk\\xc2\\xa0\"secret nbsp\""));
    shell->write("quit\n");
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_EQ(read_file(history), "add_network\nstatus\nquit\n");
}

// A history path that is no regular file is left alone: a FIFO neither
// blocks the start nor the end, a device or a directory is not written.
TEST_F(OrvctlShell, HistoryPathThatIsNoRegularFileIsNeitherReadNorWritten)
{
    OrvdSim sim(dir / "orvd");
    struct Case {
        const char *name;
        std::function<void()> make;
        std::filesystem::file_type type;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(history.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"directory", [&] { std::filesystem::create_directory(history); },
         std::filesystem::file_type::directory},
        {"device", [&] { std::filesystem::create_symlink("/dev/null", history); },
         std::filesystem::file_type::character},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(history);
        k.make();
        auto shell = start_shell();
        type(*shell, "status");
        shell->write("quit\n");
        EXPECT_EQ(shell->wait_exit(), 0) << shell->output();
        const std::string said =
            "History file " + history.string() + " is not a regular file - history not kept\r\n";
        EXPECT_EQ(count_of(shell->output(), said), 1u) << shell->output();
        EXPECT_EQ(std::filesystem::status(history).type(), k.type);
    }
}

TEST_F(OrvctlShell, LinesAreSplitIntoAtMostTenWordsWithQuotedValues)
{
    OrvdSim sim(dir / "orvd");
    auto shell = start_shell();
    type(*shell, "add_network");
    type(*shell, "set_network 0 ssid \"my  net\"");
    type(*shell, "bssid 1 a b c d e f g h  i   j");
    type(*shell, "scan_r\t");
    EXPECT_TRUE(sim.received("wlan0", "SET_NETWORK 0 ssid \"my  net\""));
    EXPECT_TRUE(sim.received("wlan0", "BSSID 1 a b c d e f g h  i   j"));
    EXPECT_TRUE(sim.received("wlan0", "SCAN_RESULTS"));
    shell->write("quit\n");
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_TRUE(sim.received("wlan0", "DETACH"));
    EXPECT_EQ(read_file(history), "add_network\nset_network 0 ssid \"my  net\"\n"
                                  "bssid 1 a b c d e f g h  i   j\nscan_results \nquit\n");
}

TEST_F(OrvctlShell, EventsAtThePromptAndReconnectAfterTheDaemonReturns)
{
    OrvdSim sim(dir / "orvd");
    auto shell = start_shell();
    ASSERT_TRUE(sim.received("wlan0", "ATTACH"));
    ASSERT_EQ(sim.steer("event CTRL-EVENT-FIRST one"), "ok event");
    ASSERT_EQ(sim.steer("event CTRL-EVENT-SECOND two"), "ok event");
    // The prompt's line is blanked and the message written over it from its
    // start: no line feed, so no copy of the prompt stays above the message.
    const std::string event = "<2>CTRL-EVENT-FIRST one\r\n";
    size_t first = 0;
    ASSERT_TRUE(shell->wait_for(event, 30, mark, &first)) << shell->output();
    std::string before = shell->output().substr(mark, first - event.size() - mark);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.find_first_not_of("\r "), std::string::npos) << before;
    EXPECT_EQ(before.back(), '\r');
    EXPECT_TRUE(shell->wait_for("<2>CTRL-EVENT-SECOND two\r\n", 30, first));

    ASSERT_EQ(sim.steer("away"), "ok away");
    size_t lost = 0;
    ASSERT_TRUE(shell->wait_for("Connection to orvd lost - trying to reconnect", 30, mark, &lost));
    // The PING fails at once, or times out if it was under way when the daemon left.
    EXPECT_TRUE(shell->output().find("'PING' command failed.") != std::string::npos ||
                shell->output().find("'PING' command timed out.") != std::string::npos)
        << shell->output();
    shell->drain(2.5); // a few silent retries
    EXPECT_EQ(count_of(shell->output(), "Connection to orvd lost"), 1u);
    EXPECT_EQ(count_of(shell->output(), "re-established"), 0u);

    ASSERT_EQ(sim.steer("back"), "ok back");
    EXPECT_TRUE(shell->wait_for("Connection to orvd re-established", 30, lost));
    ASSERT_TRUE(sim.received("wlan0", "ATTACH", 30, 2));
    ASSERT_EQ(sim.steer("event CTRL-EVENT-THIRD three"), "ok event");
    EXPECT_TRUE(shell->wait_for("<2>CTRL-EVENT-THIRD three", 30, lost));

    type(*shell, "status");
    ASSERT_TRUE(sim.received("wlan0", "STATUS"));
    shell->signal(SIGINT);
    EXPECT_EQ(shell->wait_exit(), 0);
    EXPECT_EQ(read_file(history), "status\n"); // saved as quit saves it
    EXPECT_TRUE(own_socket_files(shell->pid()).empty());
}

TEST_F(OrvctlShell, WaitsForADaemonThatIsNotThereYet)
{
    std::filesystem::create_directory(sockdir);
    auto shell = std::make_unique<Child>(
        std::vector<std::string>{kit_bin("orvctl"), "-p", sockdir},
        ChildOptions{.env = {"HOME=" + home.string(), "TERM=dumb"}, .terminal = true});
    ASSERT_TRUE(shell->wait_for("Could not connect to orvd - re-trying\r\n"));
    shell->drain(1.5);
    OrvdSim sim(dir / "orvd");
    EXPECT_TRUE(shell->wait_for("Selected interface 'wlan0'\r\nConnection established.\r\n"))
        << shell->output();
    EXPECT_TRUE(shell->wait_for("Interactive mode"));
    EXPECT_EQ(count_of(shell->output(), "re-trying"), 1u);
    EXPECT_TRUE(sim.received("wlan0", "ATTACH"));
    shell->write("q\n");
    EXPECT_EQ(shell->wait_exit(), 0);
}

TEST_F(OrvctlShell, HistoryKeepsTheNewestHundredEntries)
{
    OrvdSim sim(dir / "orvd");
    std::string old;
    for (int i = 1; i <= 120; ++i)
        old += "level " + std::to_string(i) + "\n";
    write_file(history, old);
    auto shell = start_shell();
    type(*shell, "status");
    shell->write("quit\n");
    EXPECT_EQ(shell->wait_exit(), 0);
    std::string want;
    for (int i = 23; i <= 120; ++i)
        want += "level " + std::to_string(i) + "\n";
    EXPECT_EQ(read_file(history), want + "status\nquit\n");
}

} // namespace
